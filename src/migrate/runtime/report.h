// How a step reports a failure, and the barrier that keeps exceptions inside the library.
//
// A failing step sets, in this order, ErrorCode, ExtErrorCode, ErrorInserts and ErrorMessage of
// the block, then returns ErrorCode. One statement does all of it, with the format texts exactly
// as the step's messages spell them:
//
//   return zormig::fail(cb, zormig::kTagUT, ZOR_MIGERR_CONNECT_OLD_DB, rc)
//       .inserts("%d,%s,%s,%d", cb.QV7DBName, cb.QV7AdminID, rc)
//       .message("Error Connecting to the QV7 Database.  DB Name: %s Admin ID: %s "
//                "Connect Return Code: %ld (%s %d)\n", cb.QV7DBName, cb.QV7AdminID, rc);
//
// - inserts(): the first conversion takes the error code itself; pass only the values after it.
// - message(): a text with "(%s %d)" among its last conversions gets the module tag and the line
//   of the message text (the reporting statement) for them; pass only the values before them.
//   Texts without the tag ("Error Allocating memory") take all their values from the caller.
// - Values are formatted by their types (format.h): an int32_t under "%ld" is -1. Both fields
//   are cut at their size (254 and 1023 characters) and always terminated. Password fields of a
//   block print as "********".
// - A failure without a message (the few steps that set none) stops after inserts(); a step that
//   sets only the message (and leaves the code to its caller) uses setMessage().
// - The fields keep their values until the next failure: nothing here clears them on success.
//   Steps store the code of every call they make in ExtErrorCode themselves.
//
// Every exported step runs its body inside guardStep(), so that no C++ exception crosses the
// interface:
//
//   extern "C" int32_t SomeStep(ControlBlock* cb) {
//       return zormig::guardStep(cb, ZOR_MIGERR_..., [&] { return someStep(*cb); });
//   }
//
// std::bad_alloc becomes 22000 ("Memory Allocation Failed"), any other exception the step's own
// code ("Unexpected failure"); both with the tag and the line of the guardStep call.
#pragma once

#include <cstdint>
#include <new>
#include <source_location>

#include "format.h"
#include "zormigrate.h"

namespace zormig {

// The module that reports: the tag in the messages' "(%s %d)".
struct Tag {
    const char* text;
};
inline constexpr Tag kTagUT{"ZORPMIUT"};  // the exported steps and the routines they share
inline constexpr Tag kTagSD{"ZORPMISD"};  // the migration of the system definitions
inline constexpr Tag kTagUD{"ZORPMIUD"};  // the user-data export

inline constexpr char kTagSuffix[] = "(%s %d)";

// The inserts of a failure: the error code, then the values A...
template <class... A>
using InsertsFormat = CheckedFormat<Leading<ArgClass::Integer>, A...>;

// A message: the values A..., then the tag and the line when the text holds "(%s %d)" after its
// other conversions. Remembers the line of the text.
template <class... A>
class MessageFormat {
public:
    template <class S>
        requires std::is_convertible_v<const S&, std::string_view>
    consteval MessageFormat(const S& text, std::source_location where = std::source_location::current())
        : text_(text), line_(where.line()) {
        const size_t at = text_.rfind(kTagSuffix);
        tagged_ = at != std::string_view::npos &&
                  detail::nextConversion(text_, at + sizeof kTagSuffix - 1).end == 0;
        const ArgClass classes[] = {argClass<A>()..., ArgClass::Text, ArgClass::Integer};
        checkFormat(text_, std::span<const ArgClass>(classes, sizeof...(A) + (tagged_ ? 2 : 0)));
    }
    std::string_view text() const { return text_; }
    bool tagged() const { return tagged_; }
    int32_t line() const { return static_cast<int32_t>(line_); }

private:
    std::string_view text_;
    uint_least32_t line_;
    bool tagged_ = false;
};

// Writes ErrorMessage from a checked text (tag and line appended to the values when tagged).
template <class... A>
void writeMessage(ControlBlock& cb, Tag tag, int32_t line, const MessageFormat<A...>& f, const A&... a) {
    FieldSink out(cb.ErrorMessage);
    if (f.tagged())
        formatArgs(out, f.text(), a..., tag.text, line);
    else
        formatArgs(out, f.text(), a...);
    out.finish();
}

// Sets ErrorMessage only.
template <class... A>
void setMessage(ControlBlock& cb, Tag tag, MessageFormat<std::type_identity_t<A>...> f, const A&... a) {
    writeMessage(cb, tag, f.line(), f, a...);
}

class [[nodiscard]] Report {
public:
    // Sets ErrorCode and ExtErrorCode.
    Report(ControlBlock& cb, Tag tag, int32_t code, int32_t extCode) : cb_(cb), tag_(tag), code_(code) {
        cb.ErrorCode = code;
        cb.ExtErrorCode = extCode;
    }

    template <class... A>
    Report& inserts(InsertsFormat<std::type_identity_t<A>...> f, const A&... a) {
        FieldSink out(cb_.ErrorInserts);
        formatArgs(out, f.text(), code_, a...);
        out.finish();
        return *this;
    }

    template <class... A>
    Report& message(MessageFormat<std::type_identity_t<A>...> f, const A&... a) {
        writeMessage(cb_, tag_, f.line(), f, a...);
        return *this;
    }
    // The same, with the line given (for reports made on behalf of another statement).
    template <class... A>
    Report& messageAt(int32_t line, MessageFormat<std::type_identity_t<A>...> f, const A&... a) {
        writeMessage(cb_, tag_, line, f, a...);
        return *this;
    }

    int32_t code() const { return code_; }
    operator int32_t() const { return code_; }

private:
    ControlBlock& cb_;
    Tag tag_;
    int32_t code_;
};

inline Report fail(ControlBlock& cb, Tag tag, int32_t code, int32_t extCode) {
    return Report(cb, tag, code, extCode);
}

// What guardStep reports for an exception (cb may be null: then only the code is returned).
int32_t stepFault(ControlBlock* cb, Tag tag, int32_t code, int32_t line) noexcept;

template <class Body>
int32_t guardStep(ControlBlock* cb, int32_t stepCode, Body&& body, Tag tag = kTagUT,
                  std::source_location where = std::source_location::current()) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return stepFault(cb, tag, ZOR_MIGERR_NO_MEMORY, static_cast<int32_t>(where.line()));
    } catch (...) {
        return stepFault(cb, tag, stepCode, static_cast<int32_t>(where.line()));
    }
}

}  // namespace zormig
