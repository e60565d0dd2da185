// The console of the command-line steps: what they print and what the operator answers.
//
//   console().write(format("Enter the mount point for Volume Label: %s\n", name));
//   char word[256];
//   switch (console().readWord(word, sizeof word)) { case Answer::Ok: ...; case Answer::TooLong: ... }
//   char pw[129];
//   if (console().readSecret("Password of QV8ADMIN on NEWLS: ", pw, sizeof pw) == Answer::Ok) ...
//
// The process console writes to standard output (flushed at once) and reads standard input. A word
// is the next run of characters other than blanks, tabs and line ends; one longer than the room
// (size - 1) is refused whole (TooLong), never split into two answers. A secret is read at the
// terminal with echo off when the process has one, else as the next line of standard input (its
// line break dropped); it is never echoed or printed, and a refused one leaves nothing in the
// buffer. Tests put a scripted console in its place with seams::setConsole.
//
// Questions whose answers enter a script or a statement are asked until the answer is of the
// expected form, and a password with the prompt every step uses:
//
//   char server[129];
//   if (askWord("Enter the QV8 Library server name\n", kPlainNameWord, server, sizeof server) != Answer::Ok) ...
//   char pw[129];
//   if (askPassword("QV8ADMIN", "NEWLS", pw, sizeof pw) != Answer::Ok) ...   // "Password of QV8ADMIN on NEWLS: "
#pragma once

#include <cstddef>
#include <string_view>

namespace zormig {

enum class Answer { Ok, End, TooLong };

class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view text) = 0;
    virtual Answer readWord(char* word, size_t size) = 0;
    virtual Answer readSecret(std::string_view prompt, char* secret, size_t size) = 0;
};

Console& console();

// The form an answer must have, and the line that says so when it has not.
struct WordForm {
    bool (*accepts)(std::string_view word);
    const char* refusal;  // a full line, written before the question is asked again
};
extern const WordForm kPlainNameWord;  // a database name: a plain name (text.h)
extern const WordForm kUserIdWord;     // a user id: an ordinary identifier (text.h)

// Writes `prompt` and reads a word into word[size] (at most size - 1 characters); a word that is
// too long or not of the form is refused with the form's line and asked again, up to three more
// times. Ok, End (no more input), or TooLong when the last answer was refused too; word is then
// empty.
Answer askWord(std::string_view prompt, const WordForm& form, char* word, size_t size);

// Reads the password of `user` on `database` as a secret, prompt "Password of USER on DATABASE: ".
Answer askPassword(std::string_view user, std::string_view database, char* password, size_t size);

namespace seams {
// Null: the process console again.
void setConsole(Console* c);
}  // namespace seams

}  // namespace zormig
