#include "child_process.hpp"

namespace velmaris::test_support {

// Both are paths of the machine that built the tests, where Node runs (also
// when this program runs under Wine, which starts Node as a program of its own).
std::string node_program() { return VELMARIS_TEST_NODE; }
std::string stand_in_script(const char* name) { return std::string(VELMARIS_TEST_STAND_INS) + "/" + name; }

} // namespace velmaris::test_support
