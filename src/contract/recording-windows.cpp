/*
 * Turns a record's UTF-16LE items into the programs' UTF-8 text.
 */
#include "base/text.h"
#include "contract/recording.h"

namespace contract {

const bool RECORDS_COMMAND_LINE = true;

std::string recorded_text(std::string_view item) {
  std::wstring units;
  units.reserve(item.size() / 2);
  // The low byte comes first, so 41 00 is "A"; an odd last byte is passed over.
  for (std::size_t i = 0; i + 1 < item.size(); i += 2) {
    units += static_cast<wchar_t>(static_cast<unsigned char>(item[i]) |
                                  (static_cast<unsigned char>(item[i + 1]) << 8));
  }
  return base::to_wtf8(units);
}

}  // namespace contract
