// The configuration editors of the body-electronics windows as what reads
// the grid's cells sees them.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <string>
#include <vector>

#include "platform/ui/valuelist.h"
#include "tests/karvel/engine/sim_fixture.h"

namespace bodytest {

// The texts of the configuration editor's value cells, as the grid's model
// holds them for whatever reads its cells; each must be the text the row's
// pick list shows over its cell.
inline std::vector<std::string> ConfigCells(const plat::ValueListEditor* editor) {
    std::vector<std::string> cells;
    for (int r = 0; r < editor->RowCount(); ++r) {
        const QString cell = editor->model()->index(r, 1).data(Qt::DisplayRole).toString();
        const QComboBox* box = editor->Editor(r);
        EXPECT_EQ(karveltest::Text(cell),
                  karveltest::Text(box->currentIndex() < 0 ? box->placeholderText() : box->currentText()))
            << "row " << r;
        cells.push_back(karveltest::Text(cell));
    }
    return cells;
}

}  // namespace bodytest
