#pragma once

#include "digests/MessageDigests.h"

#include <gtest/gtest.h>

#include <string>

/// Runs each test of a suite on one SHA-1 kernel, given as the parameter, and puts back the
/// processor's own choice afterwards. Skips, saying so, where the processor lacks the kernel.
class KernelTest : public ::testing::TestWithParam<digests::detail::TSha1Kernel>
{
protected:
    void SetUp() override
    {
        Saved = digests::detail::ActiveSha1Kernel();
        if (!digests::detail::SelectSha1Kernel(GetParam()))
            GTEST_SKIP() << "this processor has no SHA extensions";
    }
    void TearDown() override { digests::detail::SelectSha1Kernel(Saved); }

private:
    digests::detail::TSha1Kernel Saved {};
};

inline auto AllKernels()
{
    return ::testing::Values(
        digests::detail::TSha1Kernel::skPortable, digests::detail::TSha1Kernel::skShaExtensions);
}

inline std::string KernelName(::testing::TestParamInfo<digests::detail::TSha1Kernel> const& Info)
{
    return Info.param == digests::detail::TSha1Kernel::skPortable ? "Portable" : "ShaExtensions";
}
