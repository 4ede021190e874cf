/*
 * Runs checkText on each named text in order. The first one over the bound throws and stops the
 * rest.
 */
#include "server/core/RequestLimits.h"

#include "platform/errors/Errors.h"

namespace qelm::limits {

void checkTexts(std::initializer_list<NamedText> texts) {
    for (const NamedText& text : texts)
        checkText(QLatin1StringView(text.name), text.value);
}

} // namespace qelm::limits
