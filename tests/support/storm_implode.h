// StormLib's independent Norl Implode (PKWARE DCL) codec as a test oracle for ZIP method 10: no
// peer program reads that method, so the compression tests and the ZIP writer's tests check our
// output with it (and our decoder with its output).
#pragma once

#include <string>

namespace cvtest {

// The plain data of `packed`, expected to be `plainSize` bytes long; fails the current test when
// StormLib refuses the data.
std::string stormExplode(const std::string& packed, size_t plainSize);
// `plain` imploded by StormLib.
std::string stormImplode(const std::string& plain);

}  // namespace cvtest
