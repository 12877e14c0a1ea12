// DbgPrint: formats as the kernel's debug print does on x64. The arguments
// come in the Windows x64 variable-argument convention, the sizes are those
// of the LLP64 model ("%ld" is 32 bits, "%I64d" and "%lld" 64), "%p" prints
// sixteen hex digits, and "%ws", "%S" and "%wZ" take UTF-16 strings.
#include "state.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace platform;

namespace {

// Short and Int both read an int from the argument list, because narrower arguments arrive widened
// to int; Long64 and Pointer both read a 64-bit value.
enum class Width { Short, Int, Long64, Pointer };

// A UTF-16 string as the debugger shows it: characters beyond ASCII as '?'.
void appendWide(std::string& out, const WCHAR* s, size_t length)
{
    // Stops at `length` characters or at the first zero character, whichever comes first, so a
    // length of size_t(-1) reads up to the terminator. Each character is one byte of output: 0x41
    // gives 'A', while 0x00E9 gives '?'.
    for (size_t i = 0; i < length && s[i]; ++i) out += s[i] < 0x80 ? char(s[i]) : '?';
}

// One conversion with the host's printf, given its flags, width and precision.
template <typename T>
void appendFormatted(std::string& out, const std::string& directive, const char* conversion, T value)
{
    std::string f = directive + conversion;
    // The first call only measures the result. A negative count (host error) or zero leaves `out`
    // unchanged. For "%5" with "d" and 42, n is 5, and the buffer gets one extra byte for the
    // terminator that snprintf writes.
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    if (n <= 0) return;
    std::string text(size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), f.c_str(), value);
    out.append(text.data(), size_t(n));
}

// `ap` is taken by reference so that each argument read, including '*' widths, advances the one
// list. Only the flags, width and precision go into `directive`; length prefixes are consumed here
// and only decide how many bytes the argument occupies.
std::string format(const char* f, __builtin_ms_va_list& ap)
{
    std::string out;
    while (*f) {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        ++f;
        // "%%" gives a single '%' and reads no argument.
        if (*f == '%') {
            out += *f++;
            continue;
        }
        std::string directive = "%";
        while (*f && std::strchr("-+ #0", *f)) directive += *f++;
        // A '*' width is read from the argument list and written into the directive as digits. For
        // example, "%*d" with 4 and 7 becomes "%4d", which prints "   7".
        if (*f == '*') {
            directive += std::to_string(__builtin_va_arg(ap, int));
            ++f;
        }
        while (*f >= '0' && *f <= '9') directive += *f++;
        if (*f == '.') {
            directive += *f++;
            if (*f == '*') {
                directive += std::to_string(__builtin_va_arg(ap, int));
                ++f;
            }
            while (*f >= '0' && *f <= '9') directive += *f++;
        }
        // With no prefix the argument is 32 bits, and a lone 'l' keeps it there because long is 32
        // bits in LLP64.
        Width width = Width::Int;
        bool wide = false;
        if (*f == 'h') {
            width = Width::Short;
            ++f;
            if (*f == 'h') ++f;
        } else if (*f == 'l') {
            ++f;
            if (*f == 'l') {
                width = Width::Long64;
                ++f;
            } else {
                wide = true;  // "%ls", "%lc"; "%ld" stays 32 bits
            }
        } else if (std::strncmp(f, "I64", 3) == 0) {
            width = Width::Long64;
            f += 3;
        } else if (std::strncmp(f, "I32", 3) == 0) {
            f += 3;
        } else if (*f == 'I' || *f == 'z') {
            width = Width::Pointer;
            ++f;
        } else if (*f == 'w') {
            wide = true;
            ++f;
        }
        // If the format ends right after '%' and its flags, `c` is '\0` and `f` is not moved past
        // the terminator, so the outer loop ends.
        char c = *f ? *f++ : '\0';
        switch (c) {
            case 'd':
            case 'i':
                if (width == Width::Int || width == Width::Short)
                    appendFormatted(out, directive, "d", __builtin_va_arg(ap, int));
                else
                    appendFormatted(out, directive, "lld", __builtin_va_arg(ap, long long));
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                // `conv` is "ll" plus the letter, so `conv + 2` is the letter alone. For 'x', a
                // 32-bit argument uses "x" and a 64-bit one uses "llx".
                const char conv[] = {'l', 'l', c, '\0'};
                if (width == Width::Int || width == Width::Short)
                    appendFormatted(out, directive, conv + 2, __builtin_va_arg(ap, unsigned));
                else
                    appendFormatted(out, directive, conv, __builtin_va_arg(ap, unsigned long long));
                break;
            }
            case 'p':
                // Flags, width and precision are ignored here. 0x1234 always prints as
                // "0000000000001234".
                appendFormatted(out, "%016", "llX", (unsigned long long)(uintptr_t) __builtin_va_arg(ap, void*));
                break;
            case 'c':
            case 'C':
                // A UTF-16 character comes as an int argument and is shown through the same
                // ASCII-or-'?' rule as wide strings.
                if (wide || c == 'C') {
                    WCHAR w = WCHAR(__builtin_va_arg(ap, int));
                    appendWide(out, &w, 1);
                } else {
                    appendFormatted(out, directive, "c", __builtin_va_arg(ap, int));
                }
                break;
            case 's':
            case 'S': {
                if (wide || c == 'S') {
                    const WCHAR* s = __builtin_va_arg(ap, const WCHAR*);
                    // A null wide string prints "(null)" without applying width or precision. A
                    // null narrow string goes through the directive instead, so "%.3s" prints
                    // "(nu".
                    if (s)
                        appendWide(out, s, size_t(-1));
                    else
                        out += "(null)";
                } else {
                    const char* s = __builtin_va_arg(ap, const char*);
                    appendFormatted(out, directive, "s", s ? s : "(null)");
                }
                break;
            }
            case 'Z': {
                const UNICODE_STRING* u = __builtin_va_arg(ap, const UNICODE_STRING*);
                // "%wZ" reaches here because 'w' is taken as a prefix first. Length counts bytes,
                // so 10 means five characters. A null string or null buffer prints nothing.
                if (u && u->Buffer) appendWide(out, u->Buffer, u->Length / sizeof(WCHAR));
                break;
            }
            default:
                // Not a conversion the kernel knows: printed as written.
                out += directive;
                if (c) out += c;
                break;
        }
    }
    return out;
}

}  // namespace

// The result is always STATUS_SUCCESS. A null format reads no arguments and logs an empty message.
EXTERN_C ULONG __cdecl DbgPrint(PCSTR Format, ...)
{
    __builtin_ms_va_list ap;
    __builtin_ms_va_start(ap, Format);
    std::string text = Format ? format(Format, ap) : std::string();
    __builtin_ms_va_end(ap);
    // DbgPrint transmits at most 512 bytes of a message.
    if (text.size() > 511) text.resize(511);
    auto& s = kernelState();
    // The sink is copied while miscLock is held and called after it is released, so the sink runs
    // without that lock and can take as long as it needs.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> g(s.miscLock);
        s.debug += text;
        sink = s.debugSink;
    }
    if (sink) sink(text);
    return STATUS_SUCCESS;
}
