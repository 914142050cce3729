// Pieces shared by the parts of the programmer engine (engine*.cpp); not for other users.
#pragma once

#include "brennwin/prgcom.h"

namespace brenn {

inline constexpr char kExchangeError[] = "Ошибка обмена данными";

// Bytes per chip address in a transfer: two for 16-bit chips and word-wide algorithms.
inline int BytesPerAddress(const ProgrammerState& st)
{
    return (st.DataWidth == 16 || WordWideTransfer(st.Algorithm, st.DataWidth)) ? 2 : 1;
}

}  // namespace brenn
