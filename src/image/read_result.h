// Result codes shared by the BMP and PNG readers.
#pragma once

namespace squashling {

inline constexpr int kReadOk = 0;
inline constexpr int kReadCannotOpen = 1;   // cannot be opened (BMP: or shorter than its header)
inline constexpr int kReadNotReadable = 2;  // not a file of a kind this reader reads

}  // namespace squashling
