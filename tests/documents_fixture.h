// Fixture of the document tests: a connection and session against the test library server, whose
// document procedures (the "documents" family) answer from their tables unless a test scripts them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "items_fixture.h"
#include "itemserver.h"

namespace doctest {

using namespace itemtest;

class DocumentsTest : public zortest::ConnectedTest {
protected:
    void resetServer() override {
        ConnectedTest::resetServer();
        clearLog();
    }

    // The elements of the stream the last execution of `procedure` received at `clobMarker`, as
    // "id TYPE length value" lines.
    std::vector<std::string> received(const std::string& procedure, int clobMarker) const {
        const zorls::Event* e = server.log().lastExecute(procedure);
        if (!e) return {"(not executed)"};
        const zorls::Value& clob = e->inputs.at(static_cast<size_t>(clobMarker - 1));
        const zorls::Value& blob = e->inputs.at(static_cast<size_t>(clobMarker));
        return show(st::decode(clob.bytes(), blob.bytes()).elements);
    }

    // Answers every call of `procedure` with `reply` in the stream at `clobMarker` (and `code`).
    void script(const std::string& procedure, int clobMarker, const st::Encoded& reply, int32_t code = 0) {
        server.onCall(procedure, [=](zorls::Call& c) {
            c.setCodes(code);
            c.setStream(clobMarker, reply);
        });
    }

    // Fails every call of `procedure` with `code`, reporting `failing` in `marker` (unless INT_MIN).
    void fail(const std::string& procedure, int32_t code, int marker, int failing) {
        server.onCall(procedure, [=](zorls::Call& c) {
            c.setCodes(code, 3, 4, 5);
            if (failing != INT_MIN) c.set(marker, failing);
        });
    }

    // A reply the call could not decode: rolled back, nothing handed back, the parse error and the
    // exit entry traced.
    void expectUndecoded(const _ZORRC_STRUCT& rc, int32_t code) const {
        EXPECT_EQ(rc.lRC, code);
        EXPECT_EQ(rc.pParam1, nullptr);
        EXPECT_EQ(server.log().rollbacks(), 1);
        EXPECT_EQ(server.log().commits(), 0);
        EXPECT_TRUE(traced("ZOR Data Stream Parse Error.")) << log();
        EXPECT_TRUE(traced("lRC=" + std::to_string(code))) << log();
    }

    bool executed() const { return !server.log().calls().empty(); }
    bool traced(const std::string& text) const { return log().find(text) != std::string::npos; }
};

// Appends lines to a list of expected lines.
inline void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

}  // namespace doctest
