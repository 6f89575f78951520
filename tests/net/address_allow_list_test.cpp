#include "net/address_allow_list.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(AddressAllowList, EmptyAllowsEveryHost) {
    const auto list = AddressAllowList::parse("");
    EXPECT_TRUE(list.allowsEveryHost());
    EXPECT_TRUE(list.allows(QHostAddress("10.1.2.3")));
}

TEST(AddressAllowList, AddressesAndNetworksTable) {
    // The settings reader removes blanks and upper-cases; both forms are accepted.
    const auto list = AddressAllowList::parse("127.0.0.1, 192.168.1.0/24,FE80::/10");
    struct Case {
        const char* peer;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"::ffff:127.0.0.1", true},  // an IPv4 client seen through a
                                     // dual-stack socket
        {"127.0.0.2", false},
        {"192.168.1.77", true},
        {"::ffff:192.168.1.200", true},
        {"192.168.2.1", false},
        {"fe80::1", true},
        {"::1", false},
        {"10.0.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.allows(QHostAddress(c.peer)), c.allowed) << c.peer;
    }
}

TEST(AddressAllowList, BadEntriesAreReportedAndAListOfOnlyBadEntriesAllowsNoHost) {
    std::vector<std::string> errors;
    const auto some = AddressAllowList::parse("127.0.0.1,bogus,10.0.0.0/99", &errors);
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_TRUE(some.allows(QHostAddress("127.0.0.1")));

    errors.clear();
    const auto none = AddressAllowList::parse("localhost", &errors);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(none.allowsEveryHost());
    EXPECT_FALSE(none.allows(QHostAddress("127.0.0.1")));
}

}  // namespace
}  // namespace kivo
