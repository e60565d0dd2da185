// The document road's world in the test library server (road.cpp): the tables an application
// outside the tests finds seeded when it connects through a DSN whose "ResourceManager" key names
// a resource-manager server ("127.0.0.1:41234"). The ids below are the ones that world knows;
// examples/document_road.c uses the same numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libserver.h"

namespace zorls::road {

// The DSN key the driver reads at a connect.
inline constexpr const char* kDsnKey = "ResourceManager";

constexpr int32_t kFolderType = 2000;    // item-type class 0: no content
constexpr int32_t kDocumentType = 2001;  // item-type class 1: a resource item with an object token
constexpr int32_t kFolderView = 2100;    // item-type views of the two types
constexpr int32_t kDocumentView = 2101;
constexpr int32_t kTitleView = 2200;     // the component view both items' roots are written to
constexpr int32_t kTitleAttr = 2300;     // its one attribute, TITLE

struct Address {
    std::string host;
    int32_t port = 0;
};
// "host:port" with a port of 1 to 65535; nullopt otherwise.
std::optional<Address> parseAddress(const std::string& text);

// Seeds the world: the user and password become the one user of USERS, the seeded resource
// manager points at rm.
void seed(Server& server, const Address& rm, const std::string& user, const std::string& password);
// Seeds it unless it was seeded since the last reset(); true when it seeded now.
bool seedOnce(Server& server, const Address& rm, const std::string& user, const std::string& password);

}  // namespace zorls::road
