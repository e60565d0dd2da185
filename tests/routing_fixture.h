// Fixture of the routing tests: a connection and session against the test library server, whose
// routing procedures (the "routing" family) answer from a small routing model unless a test
// scripts them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "routingserver.h"
#include "runtime/stream.h"
#include "server_fixture.h"
#include "zorclient.h"

namespace routingtest {

using namespace itemtest;
namespace rt = zorls::routing;

// Streams start with buffers of `bufferSize` bytes and their allocations fail after `n`, for the
// lifetime of the object.
struct StreamSeam {
    StreamSeam(uint32_t bufferSize, int n) { zor::streamAllocationSeam(bufferSize, n); }
    ~StreamSeam() { zor::streamAllocationSeam(0, -1); }
    StreamSeam(const StreamSeam&) = delete;
    StreamSeam& operator=(const StreamSeam&) = delete;
};

// One container entry.
inline _ZORCONTAINERDATA_STRUCT entry(const std::string& name, const std::string& value) {
    _ZORCONTAINERDATA_STRUCT e{};
    std::memcpy(e.szContainerName, name.data(), std::min(name.size(), sizeof e.szContainerName));
    std::memcpy(e.szContainerVal, value.data(), std::min(value.size(), sizeof e.szContainerVal));
    return e;
}

// A work package as the "WORKPACKAGES" table holds it: the 22 values of the result set (texts
// numbered by n), then its state and taker.
inline zorls::Row packageRow(int n, const std::string& node, int32_t priority = 5) {
    const std::string k = std::to_string(n);
    return {"WP-" + k, "WN-" + k, priority, "PI-" + k, "PL-" + k, "LU-" + k, "LT-" + k, 1, "NT-" + k, 0,
            zorls::Value::null(), "AU-" + k, "TI-" + k, 1000 + n, "TC-" + k, 2000 + n, 3, "PROC-" + k, node, 7,
            "PD-" + k, "ND-" + k, "active", ""};
}

class RoutingTest : public zortest::ConnectedTest {
protected:
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
        std::strcpy(session.szLanguage, "ENU");
    }

    void level(unsigned bits) const { ZORTraceInit(conn, static_cast<short>(bits), 0, 0, nullptr); }
    std::string trace() const { return zortest::normalizeTrace(log()); }
    bool traced(const std::string& text) const { return log().find(text) != std::string::npos; }
    // The exit entry of a failed call (ZORLogError "Exit").
    bool errorExit() const { return trace().find(" TIME Exit\n   lRC=") != std::string::npos; }

    // The elements of the stream the last execution of `procedure` received at `clobMarker`.
    std::vector<std::string> received(const std::string& procedure, int clobMarker) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (!e) return {"(not executed)"};
        return show(st::decode(e->inputs.at(static_cast<size_t>(clobMarker - 1)).bytes(),
                               e->inputs.at(static_cast<size_t>(clobMarker)).bytes())
                        .elements);
    }
    // The value the last execution of `procedure` read at `marker`.
    zorls::Value input(const std::string& procedure, int marker) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        return e ? e->inputs.at(static_cast<size_t>(marker - 1)) : zorls::Value::text("(not executed)");
    }
    // The bindings of the statement of the last execution (or preparation) of `procedure`.
    std::vector<zorls::Binding> bindings(const std::string& procedure) const {
        int statement = 0;
        for (const zorls::Event& e : server.log().events())
            if (e.kind == zorls::Event::Kind::Prepare && e.procedure == procedure) statement = e.statement;
        return server.log().bindings(statement);
    }
    bool executed() const { return !server.log().calls().empty(); }
    int fetches() const { return static_cast<int>(server.log().of(zorls::Event::Kind::Fetch).size()); }
    bool transactionEnded() const { return server.log().commits() + server.log().rollbacks() > 0; }

    // A routing model: process "LOAN" (first node "INTAKE"), routes INTAKE -"Approve"-> REVIEW and
    // REVIEW -"Done"-> the end; work lists "INTAKE-LIST" and "REVIEW-LIST" on the two nodes.
    void seedModel() {
        server.setTable("PROCESSES", {{"LOAN", "Loan applications", "INTAKE"}});
        server.setTable("ROUTES", {{"LOAN", "INTAKE", "Approve", "REVIEW"}, {"LOAN", "REVIEW", "Done", ""}});
        server.setTable("WORKLISTS",
                        {{"WL-INTAKE", "INTAKE-LIST", "INTAKE", 0}, {"WL-REVIEW", "REVIEW-LIST", "REVIEW", 0}});
    }
};

}  // namespace routingtest
