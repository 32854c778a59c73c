// libstorm's (Debian libstorm-dev) independent codec of the Norl Implode method 10 as a test
// oracle: no peer program reads that method, so the compression tests and the ZIP writer's tests
// check our output with it (and our decoder with its output).
#pragma once

#include <string>

namespace cvtest {

// The plain data of `packed`, expected to be `plainSize` bytes long; fails the current test when
// libstorm refuses the data.
std::string stormExplode(const std::string& packed, size_t plainSize);
// `plain` imploded by libstorm.
std::string stormImplode(const std::string& plain);

}  // namespace cvtest
