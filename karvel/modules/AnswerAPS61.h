// Answers of the immobilizer АПС6.1 and of the door module at 0xA1 that
// holds a copy of its keys: the sixteen identification values and the six
// status bytes shown as the blocks "STAT0:" to "STAT5:".
#pragma once

#include "karvel/modules/AnswerAPS6.h"

namespace karvel {

// The grid of the status blocks.
constexpr int kAPS61StatusBlocks = 2;

// Identification (61 LID; the key identifiers 71 to 74 by the answering
// address) and the status blocks (61 23). Other answers change nothing.
ImmoChange DecodeAPS61(const TAnswer& a);

const std::vector<ImmoIdentRow>& APS61IdentRows();

class APS61AnswerCheck : public ImmoAnswerCheck {
public:
    APS61AnswerCheck(DiagnosisSession& session, ShowFn show)
        : ImmoAnswerCheck(session, DecodeAPS61, std::move(show)) {}
};

}  // namespace karvel
