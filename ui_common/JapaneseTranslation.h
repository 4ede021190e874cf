#pragma once

namespace qelm {

// Loads Qt's own Japanese texts (qtbase_ja from the Qt translations folder) into the running
// application, so that standard buttons read はい, いいえ, キャンセル like the programs' own
// texts. False, with a warning, when the translation is not installed.
bool installJapaneseTranslation();

} // namespace qelm
