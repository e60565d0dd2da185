/*
 * Carries the questions of the command-line steps to the operator and the answers back. The ask
 * functions go through console(), which yields the scripted console if one is set and the process
 * console otherwise. Words come from standard input, while secrets prefer the terminal, so a
 * password can be typed even when standard input is redirected. A refused answer is consumed
 * whole, so that its rest is not taken for the next answer.
 */
#include "console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "format.h"
#include "text.h"

namespace zormig {

namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A line of `in` into secret; TooLong consumes the rest of the line.
Answer readLine(std::FILE* in, char* secret, size_t size) {
    size_t n = 0;
    bool tooLong = false;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        // One byte stays free for the terminator: size 9 takes 8 characters, and a ninth makes the
        // line too long.
        if (n + 1 < size)
            secret[n++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    // Drops the carriage return of a CR LF line end.
    if (n > 0 && secret[n - 1] == '\r' && !tooLong) --n;
    // End means that nothing at all was read; a last line without a line break still counts as an
    // answer.
    if (c == EOF && n == 0 && !tooLong) return Answer::End;
    if (tooLong) {
        // The first size - 1 characters are already in the buffer, so they are wiped.
        explicit_bzero(secret, size);
        return Answer::TooLong;
    }
    secret[n] = '\0';
    return Answer::Ok;
}

class ProcessConsole final : public Console {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    Answer readWord(char* word, size_t size) override {
        if (size == 0) return Answer::TooLong;
        int c;
        while ((c = std::fgetc(stdin)) != EOF && blank(c)) {
        }
        if (c == EOF) return Answer::End;
        size_t n = 0;
        bool tooLong = false;
        // The blank that ends the word is consumed with it, so a following readSecret on standard
        // input starts right after that one character.
        for (; c != EOF && !blank(c); c = std::fgetc(stdin)) {
            if (n + 1 < size)
                word[n++] = static_cast<char>(c);
            else
                tooLong = true;
        }
        if (tooLong) {
            word[0] = '\0';
            return Answer::TooLong;
        }
        word[n] = '\0';
        return Answer::Ok;
    }

    Answer readSecret(std::string_view prompt, char* secret, size_t size) override {
        if (size == 0) return Answer::TooLong;
        // O_NOCTTY keeps the open from making this the controlling terminal; O_CLOEXEC keeps the
        // descriptor out of programs started later.
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios old{};
        if (tty >= 0 && tcgetattr(tty, &old) == 0) {
            std::FILE* f = fdopen(tty, "r+");
            if (!f) {
                ::close(tty);
                return Answer::End;
            }
            termios quiet = old;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also discards input typed before the prompt, so that it does not become
            // part of the password.
            tcsetattr(tty, TCSAFLUSH, &quiet);
            std::fwrite(prompt.data(), 1, prompt.size(), f);
            std::fflush(f);
            const Answer a = readLine(f, secret, size);
            // The old settings go back while the descriptor is open; fclose below closes it too.
            tcsetattr(tty, TCSAFLUSH, &old);
            // The operator's Enter was not echoed, so the line break is written here.
            std::fputc('\n', f);
            std::fclose(f);
            return a;
        }
        // Reached with an open descriptor when its terminal settings could not be read; standard
        // input then serves instead.
        if (tty >= 0) ::close(tty);
        write(prompt);
        write("\n");
        return readLine(stdin, secret, size);
    }
};

Console* current = nullptr;

}  // namespace

Console& console() {
    static ProcessConsole process;
    return current ? *current : process;
}

const WordForm kPlainNameWord{
    isPlainName, "That is no database name: letters, digits, \"_\", \"$\", \"#\" and \"@\" only.\n"};
const WordForm kUserIdWord{isOrdinaryIdentifier,
                           "That is no user id: a letter, then letters, digits, \"_\", \"$\", \"#\" and \"@\" only.\n"};

Answer askWord(std::string_view prompt, const WordForm& form, char* word, size_t size) {
    constexpr int kAsked = 4;  // the question, and three more times after a refused answer
    Console& c = console();
    for (int i = 0; i < kAsked; ++i) {
        if (i > 0) c.write(form.refusal);
        c.write(prompt);
        const Answer a = c.readWord(word, size);
        if (a == Answer::End) return a;
        // An accepted answer must be both read whole and of the right form; End is returned
        // without asking again.
        if (a == Answer::Ok && form.accepts(std::string_view(word, strnlen(word, size)))) return a;
        if (size > 0) word[0] = '\0';
    }
    // After the fourth refusal the line is written once more, without a new question. TooLong also
    // stands for a last word that fitted but had the wrong form.
    c.write(form.refusal);
    return Answer::TooLong;
}

Answer askPassword(std::string_view user, std::string_view database, char* password, size_t size) {
    return console().readSecret(format("Password of %s on %s: ", user, database), password, size);
}

namespace seams {
void setConsole(Console* c) { current = c; }
}  // namespace seams

}  // namespace zormig
