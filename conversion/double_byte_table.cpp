// Placeholder: all cells zero until the generated table replaces it.
#include "conversion/double_byte_table.h"

namespace textdump {
const std::array<std::uint16_t, double_byte_table_size> double_byte_table{};
}  // namespace textdump
