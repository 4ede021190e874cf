#pragma once

namespace qelm {

// Sets the text members `fields` of `stored` to those of `now`, keeping each stored text
// that is already the same. A PC calls again and again with the same texts: a kept text is
// neither counted again nor freed on the calling thread (another thread made it).
template <typename Entry, typename... Field>
void refreshTexts(Entry& stored, const Entry& now, Field... fields) {
    const auto refresh = [&](auto field) {
        if (stored.*field != now.*field)
            stored.*field = now.*field;
    };
    (refresh(fields), ...);
}

} // namespace qelm
