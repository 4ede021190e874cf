#pragma once

namespace qelm::rpc::wire {

// Writes a finite double as the JSON library's dump() writes it, to the byte: its shortest
// round-trip digits, ".0" after a whole number, an exponent below 1e-4 and from 1e15 on.
// Returns the end of the text; [first, last) holds at least 32 characters.
char* writeJsonDouble(char* first, char* last, double value);

} // namespace qelm::rpc::wire
