/*
 * Checks a pipe name and raises EPipeException for any name it rejects.
 */
#include "pipes/PipeTypes.h"

namespace zub {

void ValidatePipeName(const std::string& Name) {
    if (Name.empty() || Name.size() > 256 || Name.find('\\') != std::string::npos)
        throw EPipeException(kMsgInvalidPipeName);
}

}  // namespace zub
