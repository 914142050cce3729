/*
 * Exercises the platform widgets. StringGrid is covered for cell storage addressed as (column,
 * row), fixed rows and columns that keep their text on clearing, refuse editing and paint grey,
 * the owner-draw callback, and the text-fitting helpers. StatusBar is covered for fixed-width
 * panels, the progress overlay and giving way on a short bar. Each test builds its own widget and
 * often shows it. It also runs processEvents so that layout and painting have happened before
 * sizes or pixels are read.
 */
#include "platform/ui/widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <set>
#include <utility>

#include "platform/ui/painters.h"

namespace {

TEST(StringGrid, CellsAreEmptyUntilSetAndFollowResizing) {
    plat::StringGrid grid(3, 4);
    EXPECT_EQ(grid.ColCount(), 3);
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.Cell(2, 3), "");
    EXPECT_EQ(grid.Cell(7, 7), "");   // outside the grid

    grid.SetCell(0, 0, "Параметр");
    grid.SetCell(2, 3, "12.5");
    grid.SetCell(5, 5, "lost");        // outside: ignored
    EXPECT_EQ(grid.Cell(0, 0), QString::fromUtf8("Параметр"));
    EXPECT_EQ(grid.Cell(2, 3), "12.5");
    EXPECT_EQ(grid.Cell(3, 2), "");    // Cells(col, row), not (row, col)

    grid.SetRowCount(2);
    grid.SetColCount(2);
    EXPECT_EQ(grid.Cell(0, 0), QString::fromUtf8("Параметр"));
    grid.SetRowCount(4);
    grid.SetColCount(3);
    EXPECT_EQ(grid.Cell(2, 3), "");    // dropped with its row and column
}

TEST(StringGrid, ClearCellsKeepsFixedCells) {
    plat::StringGrid grid(3, 3);
    grid.SetFixedRows(1);
    grid.SetFixedCols(1);
    // Each cell gets its own column and row digits as text, e.g. column 2 row 1 holds "21", so a
    // cell wrongly kept or cleared names itself in the failure.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) grid.SetCell(c, r, QString("%1%2").arg(c).arg(r));
    grid.ClearCells();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(grid.Cell(c, r), (c == 0 || r == 0) ? QString("%1%2").arg(c).arg(r) : "")
                << c << "," << r;
}

TEST(StringGrid, FixedCellsAreNotEditable) {
    plat::StringGrid grid(2, 2);
    grid.SetFixedRows(1);
    grid.SetFixedCols(1);
    grid.SetCell(0, 1, "name");
    grid.show();
    // With one fixed row and one fixed column, these three cells are fixed and only (1,1) is
    // ordinary.
    for (auto [col, row] : {std::pair{0, 0}, {1, 0}, {0, 1}}) {
        // model()->index takes (row, column), the reverse of the grid's own Cell(col, row).
        grid.edit(grid.model()->index(row, col));
        // An editor opened by edit() would appear as a QLineEdit child of the viewport, so none
        // may exist for a fixed cell.
        EXPECT_EQ(grid.viewport()->findChild<QLineEdit*>(), nullptr) << col << "," << row;
    }
    grid.edit(grid.model()->index(1, 1));
    EXPECT_NE(grid.viewport()->findChild<QLineEdit*>(), nullptr);
}

TEST(StringGrid, OwnerDrawnCellsAndGreyFixedCells) {
    plat::StringGrid grid(3, 3);
    grid.SetFixedRows(1);
    for (int c = 0; c < 3; ++c) grid.SetColWidth(c, 40);
    grid.SetDefaultRowHeight(20);
    grid.resize(200, 120);
    std::set<std::pair<int, int>> asked;
    // The callback returns true when it has painted the cell itself and false to leave the normal
    // drawing; it is asked for the fixed cell (0,0) too.
    grid.SetDrawCell([&](QPainter* p, const QRect& r, int col, int row) {
        asked.insert({col, row});
        if (col != 2 || row != 2) return false;
        p->fillRect(r, Qt::red);
        return true;
    });
    grid.show();
    // grab() paints the viewport at once, so the callback has run before `asked` is checked.
    const QImage shot = grid.viewport()->grab().toImage();
    EXPECT_EQ(grid.columnWidth(1), 40);
    EXPECT_EQ(grid.rowHeight(1), 20);
    EXPECT_TRUE(asked.count({2, 2}));
    EXPECT_TRUE(asked.count({0, 0}));
    // Samples the pixel at a cell's centre; visualRect also goes through a (row, column) model
    // index.
    const auto at = [&](int col, int row) {
        return QColor(shot.pixel(grid.visualRect(grid.model()->index(row, col)).center()));
    };
    EXPECT_EQ(at(2, 2), QColor(Qt::red));
    EXPECT_EQ(at(1, 0), QColor(208, 208, 208));   // fixed row, empty
    EXPECT_NE(at(1, 1), QColor(208, 208, 208));   // ordinary cell
}

TEST(StatusBar, PanelTextsAndWidths) {
    // -1 gives a panel no set width; at 600 pixels it gets what 120 + 80 leave, about 400, hence
    // the check for more than 300.
    plat::StatusBar bar({120, 80, -1});
    EXPECT_EQ(bar.PanelCount(), 3);
    bar.SetText(0, QString::fromUtf8("Связь: COM1"));
    bar.SetText(2, "ready");
    // Index 3 lies past the three panels and -1 before them; both are ignored on write and read
    // back as empty.
    bar.SetText(3, "ignored");
    EXPECT_EQ(bar.Text(0), QString::fromUtf8("Связь: COM1"));
    EXPECT_EQ(bar.Text(1), "");
    EXPECT_EQ(bar.Text(2), "ready");
    EXPECT_EQ(bar.Text(-1), "");

    bar.resize(600, 24);
    bar.show();
    QApplication::processEvents();
    // The labels are indexed in panel order, as the width and position checks assume.
    const QList<QLabel*> panels = bar.findChildren<QLabel*>();
    ASSERT_EQ(panels.size(), 3);
    EXPECT_EQ(panels[0]->width(), 120);
    EXPECT_EQ(panels[1]->width(), 80);
    EXPECT_GT(panels[2]->width(), 300);   // the rest of the row
    EXPECT_LT(panels[0]->x(), panels[1]->x());
}

TEST(StatusBar, ProgressLiesOverItsPanel) {
    plat::StatusBar bar({100, 150});
    // A two-panel bar has no panel 2, so no progress bar is made.
    EXPECT_EQ(bar.AddProgress(2, 0, 10), nullptr);
    QProgressBar* progress = bar.AddProgress(1, 0, 40);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 40);
    bar.resize(400, 24);
    bar.show();
    QApplication::processEvents();
    // The progress bar starts hidden and is placed exactly over the label of panel 1.
    EXPECT_FALSE(progress->isVisible());
    const QLabel* panel = bar.findChildren<QLabel*>().at(1);
    EXPECT_EQ(progress->geometry(), panel->geometry());
    progress->show();
    EXPECT_TRUE(progress->isVisible());
}

// A panel that may give way keeps its width while there is room; the last
// panel keeps the room its text needs when the bar is short.
TEST(StatusBar, PanelsGiveWayOnAShortBar) {
    plat::StatusBar bar({100, 300, -1});
    // Panel 1 may shrink to 40 pixels and panel 2 keeps at least 120; panel 0 has no minimum and
    // keeps its 100.
    bar.SetPanelMinimum(1, 40);
    bar.SetPanelMinimum(2, 120);
    bar.show();
    const QList<QLabel*> panels = bar.findChildren<QLabel*>();
    ASSERT_EQ(panels.size(), 3);
    // At 700 pixels everything fits: 700 - 100 - 300 leaves about 300 for the last panel, above
    // the 250 checked.
    bar.resize(700, 24);
    QApplication::processEvents();
    EXPECT_EQ(panels[1]->width(), 300);
    EXPECT_GT(panels[2]->width(), 250);
    // 100 + 300 + 120 = 520 does not fit into 320, so panel 1 gives way, down to its 40 at most,
    // while panel 0 keeps 100 and panel 2 its 120.
    bar.resize(320, 24);
    QApplication::processEvents();
    EXPECT_EQ(panels[0]->width(), 100);
    EXPECT_GE(panels[2]->width(), 120);
    EXPECT_LE(panels[2]->geometry().right(), bar.width());
    EXPECT_GE(panels[1]->width(), 40);
}

// The first column of a grid widens to its texts; in a value grid it narrows
// again so that the values stay in the view.
TEST(StringGrid, ColumnsFitTheirTexts) {
    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    const QString name = QString("a long name of a parameter in the grid's first column");
    const QString value = "12345.6";
    for (const bool values : {false, true}) {
        SCOPED_TRACE(values);
        plat::StringGrid grid(2, 2);
        // The designed width that the first column goes back to once its texts are empty.
        grid.SetColWidth(0, 60);
        // The fit is set up before the cells are filled, so it has to follow later SetCell changes
        // and resizes; `values` chooses the value-grid behaviour.
        plat::FitColumnsToTexts(&grid, font, font, values, 30);
        grid.resize(fm.horizontalAdvance(name) + 200, 100);
        grid.show();
        grid.SetCell(0, 1, name);
        grid.SetCell(1, 1, value);
        QApplication::processEvents();
        // The column has to exceed the text's advance by at least 6 pixels.
        EXPECT_GE(grid.columnWidth(0), fm.horizontalAdvance(name) + 6);
        EXPECT_GE(grid.columnWidth(0) + grid.columnWidth(1), grid.viewport()->width());
        // Half the name's width is too narrow for the name, so only a value grid gives up
        // first-column width here.
        grid.resize(fm.horizontalAdvance(name) / 2, 100);
        QApplication::processEvents();
        if (values) {
            // In a value grid the first column narrows so that the value, with its 6 pixels, still
            // ends inside the viewport.
            EXPECT_LE(grid.columnWidth(0) + fm.horizontalAdvance(value) + 6, grid.viewport()->width());
            EXPECT_GE(grid.columnWidth(1), fm.horizontalAdvance(value) + 6);
        } else {
            EXPECT_GE(grid.columnWidth(0), fm.horizontalAdvance(name) + 6);
        }
        // Emptied: back to the designed width.
        grid.SetCell(0, 1, "");
        QApplication::processEvents();
        EXPECT_EQ(grid.columnWidth(0), 60);
    }
}

TEST(StringGrid, FitFontShrinksALongTextDownToItsLimit) {
    QFont f = QApplication::font();
    f.setPointSize(12);
    const QString text = "a text that is too long for the cell";
    const int wide = QFontMetrics(f).horizontalAdvance(text);
    // At exactly the width the text needs at 12 points, no shrinking is needed.
    EXPECT_EQ(plat::FitFont(f, text, wide, 0.5).pointSizeF(), 12.0);
    // At 80% of that width the font shrinks below 12 points until the text fits.
    const QFont fitted = plat::FitFont(f, text, wide * 8 / 10, 0.5);
    EXPECT_LT(fitted.pointSizeF(), 12.0);
    EXPECT_LE(QFontMetrics(fitted).horizontalAdvance(text), wide * 8 / 10);
    // A quarter of the width is out of reach, so the size stops at the limit, 0.75 × 12 = 9
    // points.
    EXPECT_EQ(plat::FitFont(f, text, wide / 4, 0.75).pointSizeF(), 9.0);
}

}  // namespace
