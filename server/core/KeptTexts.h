#pragma once

#include <QStringView>

namespace qelm {

// Sets the text members `fields` of `stored` to those of `now`, keeping each stored text
// that is already the same. A PC calls again and again with the same texts: a kept text is
// neither counted again nor freed on the calling thread (another thread made it).
template <typename Entry, typename... Field>
void refreshTexts(Entry& stored, const Entry& now, Field... fields) {
    const auto refresh = [&](auto field) {
        // Compared as views: QString's == (Qt 6.4) orders the two texts, the views' only
        // tests them for equality, which is cheaper; this runs for every call.
        if (QStringView(stored.*field) != QStringView(now.*field))
            stored.*field = now.*field;
    };
    (refresh(fields), ...);
}

} // namespace qelm
