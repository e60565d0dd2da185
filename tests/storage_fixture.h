// Fixture of the storage-definition tests (resource managers, access types, collections, replica
// rules): a connection with a logged-on session against the test library server, whose storage
// family keeps the definitions in its tables (tests/libserver/storage.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libserver.h"
#include "server_fixture.h"
#include "storage.h"
#include "zorclient.h"

namespace storagetest {

namespace st = zorls::stream;
using zorls::Fault;
using zorls::Step;
using zorls::Value;

using zortest::Login;

class StorageTest : public zortest::ServerTest {
protected:
    Login admin;
    virtual unsigned char caching() const { return 0; }

    void SetUp() override {
        admin = Login::open("admin", caching());
        ASSERT_NE(admin.session, nullptr);
        server.reset();
    }
    void TearDown() override {
        admin.close();
        EXPECT_EQ(server.liveHandles(), (zorls::LiveHandles{0, 0, 0}));
    }

    _ZORCONNECTSTRUCT* conn() const { return admin.conn; }
    _ZOR_STRUCT_SESSION* session() const { return admin.session; }
    void trace(short level) const { ZORTraceInit(admin.conn, level, 0, 0, nullptr); }
    std::string log() const { return zortest::normalizeTrace(traceFile()); }

    // The values the server read for a procedure's last execution, by marker (1-based).
    const Value& sent(const std::string& procedure, int marker) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (!e) throw std::logic_error(procedure + " was not executed");
        return e->inputs.at(static_cast<size_t>(marker - 1));
    }
    // The direction a marker of the procedure's last execution was bound in.
    SQLSMALLINT boundAs(const std::string& procedure, int marker) const {
        return zortest::boundAs(server, procedure, marker);
    }
    int executions(const std::string& procedure) const {
        int n = 0;
        for (const std::string& c : server.log().calls()) n += c == procedure;
        return n;
    }
    // The request stream of a procedure's last execution (markers clob and clob + 1).
    std::vector<std::string> streamSent(const std::string& procedure, int clob) const {
        const st::Decoded d = st::decode(sent(procedure, clob).bytes(), sent(procedure, clob + 1).bytes());
        std::vector<std::string> out;
        for (const st::Element& e : d.elements) out.push_back(show(e));
        return out;
    }
    static std::string show(const st::Element& e) {
        std::string s = std::to_string(e.id) + " " + st::typeName(e.type) + " " + std::to_string(e.length);
        if (e.null) return s + " NULL";
        switch (e.baseType()) {
            case st::CHAR:
            case st::DOUBLE:
            case st::BINARY: return s + " \"" + e.bytes + "\"";
            default: return s + " " + std::to_string(e.integer);
        }
    }
};

// "Name  LINE tid=T pid=P TIME first line\n": a header line of a normalized trace.
inline std::string entry(const char* function, const std::string& firstLine) {
    char name[64];
    std::snprintf(name, sizeof name, "%-23s", function);
    return std::string(name) + " LINE tid=T pid=P TIME " + firstLine + "\n";
}

// The number of times `needle` occurs in `hay`.
inline int occurrences(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// A resource-manager record for ZORDefineRM.
inline _ZORRESOURCEMGR_STRUCT rmRecord(const char* name, const char* password) {
    _ZORRESOURCEMGR_STRUCT r{};
    r.sRMPlatform = 3;
    std::strcpy(r.szRMName, name);
    std::strcpy(r.szINetAddr, "rm.example");
    r.lPort = 8080;
    r.sRMFlags = 5;
    r.lTokenDuration = 600;
    r.lDomainID = 1;
    r.lRMAccessType = 1;
    std::strcpy(r.szRMAccessData, "/objects");
    std::strcpy(r.szRMUserID, "RMUSER");
    std::strcpy(r.szRMPassword, password);
    return r;
}

// A record for ZORDefineRMs.
inline _ZOR_RM_STRUCT rmsRecord(const char* name, const char* password) {
    _ZOR_RM_STRUCT r{};
    std::strcpy(r.szAPIVersion, "8.3");
    r.sRMPlatform = 4;
    std::strcpy(r.szRMName, name);
    std::strcpy(r.szINetAddr, "rms.example");
    r.lPort = 9090;
    r.sRMFlags = 2;
    r.lTokenDuration = 300;
    r.lDomainID = 2;
    r.lRMAccessType = 1;
    std::strcpy(r.szRMAccessData, "/rm");
    std::strcpy(r.szRMUserID, "RMS");
    std::strcpy(r.szRMPassword, password);
    std::strcpy(r.szCurrentVersion, "8.4");
    r.dCacheObjSizeLimit = 99.0;  // not read
    return r;
}

}  // namespace storagetest
