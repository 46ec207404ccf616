// Starting inputs of a fuzz target; the bounded driver mutates them.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> FuzzSeeds();
