#pragma once

#include <QString>

namespace qelm::xdg {

// The per-user base folders of the XDG base directory rules, without trailing "/": the
// variable's value when it holds an absolute path, else the default under the home folder.
QString configHome(); // $XDG_CONFIG_HOME, ~/.config
QString stateHome();  // $XDG_STATE_HOME, ~/.local/state

} // namespace qelm::xdg
