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

namespace seams {
// Null: the process console again.
void setConsole(Console* c);
}  // namespace seams

}  // namespace zormig
