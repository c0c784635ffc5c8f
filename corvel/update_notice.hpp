#pragma once
#include "corvel/kit_config.hpp"

#include <string>

namespace corvel {

// The release the page announces: {"version","url"} as JSON text when the
// stored check found a version newer than this one, else "null".
std::string stored_update_notice_json(const kit_config& config);

} // namespace corvel
