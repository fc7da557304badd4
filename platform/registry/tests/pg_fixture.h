#pragma once

// The shared store of the network computer "127.0.0.1" on the test program's own server.

#include <gtest/gtest.h>

#include "platform/registry/PgConnection.h"
#include "platform/registry/Registry.h"
#include "testsupport/PgServer.h"
#include "testsupport/TempDir.h"

namespace zub::registry::test {

inline ::testing::Environment* const kPgEnvironment =
    ::testing::AddGlobalTestEnvironment(new zub::test::PgServerEnvironment);

inline constexpr const char* kHost = "127.0.0.1";

inline zub::test::PgServer& Server() {
    return zub::test::PgServerEnvironment::Server();
}

inline void KillStoreConnections() {
    ASSERT_TRUE(Server().EndStoreConnections());
}

// Each test starts with an empty shared store (its schema in place) and empty local hives.
class PgRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pg::ForgetFailures();
        Registry r;
        ASSERT_TRUE(r.RegistryConnect(kHost)) << StatusText(r.LastStatus());
        ASSERT_TRUE(Server().ClearStore());
    }
    void TearDown() override { pg::ForgetFailures(); }

    zub::test::TempDir dir_;
    zub::test::ScopedStores stores_{dir_};
};

}  // namespace zub::registry::test
