// The simple encoding's alphabet.
#include "lib/dsSimpleEncode.h"

namespace ds {

const std::string_view SimpleEncodeAlphabet =
    "Qm7Zc1Xa9Lk2Vb0Ps3Nd8Rf4Ht6Jg5Wy_Ke-OiTuYoEwUrIqAzSxDvFnGhBjCpMl";

}  // namespace ds
