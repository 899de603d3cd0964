// The names of the request files vantrel-ctl leaves for the service: any folder id
// makes a plain file name that gives the request back, and no other file is taken
// for a request.
#include "node/ServiceRequests.h"

#include "tests/testutils/CaseName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using testutils::CaseName;

struct RequestCase {
    const char* name;
    RequestKind kind;
    std::string folderId;
};

class ServiceRequestNameTest : public ::testing::TestWithParam<RequestCase> {};

// Goes through both directions, so the encoding itself is not fixed here, only that the parser
// undoes what the name maker did, for the kind and for every byte of the folder id.
TEST_P(ServiceRequestNameTest, IsAPlainFileNameThatGivesTheRequestBack) {
    const RequestCase& c = GetParam();
    const std::string name = serviceRequestName(c.kind, c.folderId);
    // A slash would turn the name into a path through another directory, which is why an id such
    // as team/docs cannot go in as it stands.
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    const std::optional<SServiceRequest> request = parseServiceRequest(name);
    // Stops the case here, because the lines below dereference the result.
    ASSERT_TRUE(request) << name;
    EXPECT_EQ(request->kind, c.kind);
    EXPECT_EQ(request->folder, c.folderId);
}

INSTANTIATE_TEST_SUITE_P(
    ServiceRequest, ServiceRequestNameTest,
    ::testing::Values(RequestCase{"ClearPlain", RequestKind::ClearMassDeletion, "docs"},
                      RequestCase{"ClearWithSlash", RequestKind::ClearMassDeletion, "team/docs"},
                      RequestCase{"ClearNonAscii", RequestKind::ClearMassDeletion, "文档\xff\x01"},
                      RequestCase{"RebuildPlain", RequestKind::Rebuild, "docs"},
                      RequestCase{"RebuildWithDot", RequestKind::Rebuild, "a.b"}),
    CaseName());

struct OtherFileCase {
    const char* name;
    std::string fileName;
};

class ServiceRequestOtherFileTest : public ::testing::TestWithParam<OtherFileCase> {};

TEST_P(ServiceRequestOtherFileTest, IsNoRequest) {
    EXPECT_EQ(parseServiceRequest(GetParam().fileName), std::nullopt);
}

// Each name fails for its own reason. 646f6373 is well-formed hex, so delete and rebuil can only
// fail on the kind, which must match whole. 646f637 has seven digits and leaves half a byte, an
// empty folder part is refused, and a .tmp ending is not cut off to find a request before it.
INSTANTIATE_TEST_SUITE_P(
    ServiceRequest, ServiceRequestOtherFileTest,
    ::testing::Values(OtherFileCase{"NotHex", "clear-massDeletion.zz"},
                      OtherFileCase{"OtherName", "other"},
                      OtherFileCase{"UnknownKind", "delete.646f6373"},
                      OtherFileCase{"KindPrefixOnly", "rebuil.646f6373"},
                      OtherFileCase{"OddLengthHex", "clear-massDeletion.646f637"},
                      OtherFileCase{"NoFolder", "rebuild."},
                      OtherFileCase{"TrailingSuffix", "clear-massDeletion.646f6373.tmp"}),
    CaseName());

}  // namespace
