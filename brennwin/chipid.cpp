/*
 * Identifies the inserted chip by reading a few identification bytes and matching them against the
 * merged catalogue. IdReadPlan picks the addresses, and for some algorithms an AVR argument byte,
 * from ChipClass, Algorithm and the option fields. ReadIdClick runs one Read_bt per plan entry and
 * takes each result from scratch block -1. IdText formats the bytes as hex, and FindIdInBase
 * compares that text with each entry's ID columns. The result reaches the user through the core.ui
 * callbacks.
 */
#include "brennwin/chipid.h"

#include <initializer_list>

#include "brennwin/algset.h"
#include "brennwin/engine.h"

namespace brenn {

std::vector<IdRead> IdReadPlan(const ProgrammerState& st)
{
    const int alg = st.Algorithm;
    auto plain = [](std::initializer_list<int> a) {
        std::vector<IdRead> v;
        for (int x : a) v.push_back({x, 0, false});
        return v;
    };
    // Classes 0 and 2 read addresses 0 and 1, unless one of the listed algorithm and option
    // combinations picks another set.
    if (st.ChipClass == 0 || st.ChipClass == 2) {
        if (In(alg, {48, 49, 50, 51})) return plain({0, 1});
        if (alg == 46) return plain({0});
        if (alg == 53) return plain({0, 1, 0xFFF2});
        if ((alg == 15 && st.AlgOption3 == 1 && st.SubVariant == 1) || alg == 37 ||
            (alg == 36 && st.AlgOption3 == 1 && st.SubVariant == 1) ||
            (alg == 17 && st.AlgOption1 == 1 && st.AlgOption2 == 0))
            return plain({0, 2});
        return plain({0, 1});
    }
    if (In(alg, {54, 56})) return plain({0x30, 0x31, 0x60, 0x61});
    if (alg == 44 && st.SubVariant == 0) return plain({5, 6, 4, 3, 2});
    if (alg == 44) return plain({0x5000, 0x6000, 0x4000, 0x3000, 0x2000, 0, 0x1000});
    if (alg == 45) return plain({0, 1, 2});
    // Each of these reads copies AvrArg 0x30 into st.AvrArgByte before Read_bt.
    if (In(alg, {26, 41, 42, 52, 55})) return {{0, 0x30, true}, {1, 0x30, true}, {2, 0x30, true}};
    if (In(alg, {32, 59})) return plain({0, 1});
    return plain({0x30, 0x31, 0x32});
}

std::string IdText(int algorithm, const std::array<std::uint8_t, 8>& id, int n)
{
    std::string s;
    auto add = [&](int k) { s += HexStr(id[static_cast<std::size_t>(k)], 2) + " "; };
    // Algorithm 46 formats n + 1 bytes. Algorithms 38, 47 and 58 add bytes k and k + 1 for each
    // read, so n = 2 gives "id0 id1 id1 id2 ". Every byte is followed by a space.
    if (algorithm == 46) {
        for (int k = 0; k <= n; ++k) add(k);
    } else if (In(algorithm, {38, 47, 58})) {
        for (int k = 0; k < n; ++k) {
            add(k);
            add(k + 1);
        }
    } else {
        for (int k = 0; k < n; ++k) add(k);
    }
    return s;
}

int FindIdInBase(const Catalogue& cat, int algorithm, const std::array<std::uint8_t, 8>& id, int n)
{
    const std::string s = IdText(algorithm, id, n);
    for (int e = 1; e <= cat.EntryCount(); ++e) {
        const CatalogueEntry& en = cat.Entry(e);
        // The entry text is built the same way, with the third ID only for three reads, for
        // example "01 20 ". The match is exact, so the catalogue IDs must have HexStr's form
        // character for character. The first match wins.
        std::string t = en.MakerId + " " + en.DeviceId + " ";
        if (n == 3) t += en.ThirdId + " ";
        if (t == s) return e;
    }
    return 0;
}

void ReadIdClick(BrennCore& core)
{
    ProgrammerState& st = core.st;
    // The command is ignored while another operation runs; BusyGuard holds the busy state until
    // return.
    if (core.Busy()) return;
    BusyGuard busy(core);
    core.ShowMessageS("");
    st.Operation = OpReadId;
    if (st.CanReadId != 1) {
        core.ShowMessageS(core.Tx("Отсутствует идентификационный код", "The mode \"read ID\" is not supported"));
        return;
    }
    const std::vector<IdRead> plan = IdReadPlan(st);
    const int n = static_cast<int>(plan.size());
    std::array<std::uint8_t, 8> id{};
    st.Result = ResOk;
    const int alg = st.Algorithm;
    // Reading stops at the first failed Result. The write at i + 1 can reach the eighth byte of
    // id.
    for (int i = 0; i < n && st.Result == ResOk; ++i) {
        st.TransferStart = plan[static_cast<std::size_t>(i)].Address;
        // Algorithm 46 reads a two-address range. Read_bt leaves the bytes in scratch block -1.
        st.TransferEnd = alg == 46 ? st.TransferStart + 1 : st.TransferStart;
        if (plan[static_cast<std::size_t>(i)].UseAvrArg) st.AvrArgByte = plan[static_cast<std::size_t>(i)].AvrArg;
        // For these algorithms Operation becomes OpReadBootLock before each read, in place of
        // OpReadId.
        if (In(alg, {33, 34, 38, 47, 53, 58})) st.Operation = OpReadBootLock;
        core.Read_bt();
        const std::uint8_t* b = core.buf.BlockData(-1);
        id[static_cast<std::size_t>(i)] = b[0];
        if (In(alg, {38, 46, 47, 58})) id[static_cast<std::size_t>(i) + 1] = b[1];
    }
    // On a link failure there is no look-up; the port is reopened.
    if (st.Result != ResOk) {
        core.ShowMessageSc(core.Tx("Ошибка обмена данными", "Error of link with the programmer"));
        core.link.ComReopen();
        return;
    }
    if (core.ui.PicShow) core.ui.PicShow();
    const int e = FindIdInBase(core.catalogue, alg, id, n);
    const std::string text = e >= 1 ? core.catalogue.Entry(e).ChipName
                                    : "Микросхема в базе не найдена.   Идентификационные коды:    " + IdText(alg, id, n);
    if (core.ui.MessageBox) core.ui.MessageBox(text);
}

}  // namespace brenn
