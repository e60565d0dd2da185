// Scanning a resource manager's reply: the return code, the reason and the tagged values.
//
// The reply is the bytes received, read as text: it ends at its first zero byte or at its last
// byte, and no scan looks past that end. The return code is the number after the first blank,
// in its own base (decimal, "0x" hexadecimal, a leading "0" octal); a reply without a blank, or
// without digits after it, has no code, and that is never success. The reason is the decimal
// number from the second character after the first "Reason:" to the next CR. A tagged value is
// the text between the first occurrence of its tag ("<obj_objectname>") and the next "</".
//
// The routines of the object requests write their diagnostics to standard output: the return code
// and reason lines and the missing-tag lines, never the reply itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "objects/transport.h"
#include "zorclient.h"

namespace zor::rm {

// What the start of a reply says.
struct ReplyCodes {
    bool hasCode = false;  // digits followed the first blank
    int32_t code = 0;      // values past the range of a long are held at its bounds
    bool hasReason = false;
    int32_t reason = 0;
};

// The reply as text: its bytes up to the first zero byte.
std::string_view replyText(const char* reply, size_t length);
std::string_view replyText(const _HTTPDATASTRUCT& http);

ReplyCodes scanCodes(std::string_view reply);

enum class TagScan {
    Found,
    Missing,  // no tag, or no "</" after it
    TooLong,  // more characters than the field holds: never cut
};

// The value of `tag` into `out` (zero-terminated; at most size - 1 characters).
TagScan scanTag(std::string_view reply, std::string_view tag, char* out, size_t size);
// The value of `tag` as a decimal size: digits only (blanks around them allowed), at most the
// largest long. Anything else is Missing.
TagScan scanSize(std::string_view reply, std::string_view tag, int32_t& size);

// Where the content of a retrieval stands in its reply of `size` bytes: after the first blank line
// (CR LF CR LF) of the reply's head, as many bytes as the head's "Content-Length:" line gives, or
// without such a line all that follows; at most `most` bytes either way. False when the head has
// no blank line, its length is no decimal number, or the content it announces was not received.
struct ReplyContent {
    size_t offset = 0;
    size_t length = 0;
};
bool scanContent(const char* reply, size_t size, size_t most, ReplyContent& out);

inline constexpr std::string_view kTagObjectName = "<obj_objectname>";
inline constexpr std::string_view kTagCreateDate = "<obj_createdate>";
inline constexpr std::string_view kTagSize = "<obj_size>";
inline constexpr std::string_view kTagMgtClass = "<obj_mgtclass>";
inline constexpr std::string_view kTagStgClass = "<obj_stgclass>";

// The return code and reason into the block (lReason only when the reply has one); returns the
// code. A reply without a return code leaves the block as it was and returns
// ZOR_RC_RM_REPLY_ERROR.
int32_t getRCandReasonCodes(const _HTTPDATASTRUCT* http, _ZORRC_STRUCT* rc);

// The tagged values of a reply into an object-transaction record or a caller's buffer of `size`
// bytes: 0 found, 1 missing or too long for its field (the field then keeps what it held).
int getObjName(const _HTTPDATASTRUCT* http, _ZOROBJTRXSTRUCT* record);
int getObjCreateTS(const _HTTPDATASTRUCT* http, _ZOROBJTRXSTRUCT* record);
int getObjSize(const _HTTPDATASTRUCT* http, _ZOROBJTRXSTRUCT* record);
int getMgtClass(const _HTTPDATASTRUCT* http, char* mgtClass, size_t size);
int getStgClass(const _HTTPDATASTRUCT* http, char* stgClass, size_t size);

}  // namespace zor::rm
