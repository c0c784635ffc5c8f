#include "host_startup.hpp"

int main(int argc, char** argv) { return velmaris::run_host(argc, argv); }
