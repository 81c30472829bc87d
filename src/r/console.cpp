// The library's console in the R module: R's own, so that its writes show
// where R users look (and are captured by sink() and the like) and nothing
// reaches the process's standard streams.

#include <R_ext/Print.h>

#include <ostream>
#include <streambuf>

#include "geometry/reporting.h"

namespace {

// Hands every write straight to Rprintf or REprintf: there is no buffer to
// flush, so nothing is lost or reordered against R's own output.
class RConsoleBuffer : public std::streambuf {
public:
    explicit RConsoleBuffer(bool error) : error_(error) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        write(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        write(s, n);
        return n;
    }

private:
    void write(const char *s, std::streamsize n) {
        const int len = static_cast<int>(n);
        if (error_)
            REprintf("%.*s", len, s);
        else
            Rprintf("%.*s", len, s);
    }

    const bool error_;
};

}  // namespace

namespace zel_report {

std::ostream &consoleOut() {
    static RConsoleBuffer buffer(false);
    static std::ostream stream(&buffer);
    return stream;
}

std::ostream &consoleErr() {
    static RConsoleBuffer buffer(true);
    static std::ostream stream(&buffer);
    return stream;
}

}  // namespace zel_report
