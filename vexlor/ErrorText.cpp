/*
 * Passes file error texts through from the platform's text library, unchanged.
 */
#include "vexlor/ErrorText.h"

#include "platform/text/fileerror.h"

namespace vexlor {

std::string FileErrorText(int err, bool writing) { return plat::FileErrorText(err, writing); }

}  // namespace vexlor
