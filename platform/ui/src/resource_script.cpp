// The hosted resource compiler and the program's dialog resources.
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <windows.h>

#include <platform/ui_resources.h>

namespace platform::ui {

namespace {

// The platform's names a script may use without including their header.
const std::map<std::string, long>& platformNames()
{
    // A script's own #defines take precedence over these names in primary.
    static const std::map<std::string, long> names = {
        {"WS_POPUP", long(WS_POPUP)},
        {"WS_CHILD", WS_CHILD},
        {"WS_VISIBLE", WS_VISIBLE},
        {"WS_DISABLED", WS_DISABLED},
        {"WS_CAPTION", WS_CAPTION},
        {"WS_BORDER", WS_BORDER},
        {"WS_VSCROLL", WS_VSCROLL},
        {"WS_HSCROLL", WS_HSCROLL},
        {"WS_SYSMENU", WS_SYSMENU},
        {"WS_GROUP", WS_GROUP},
        {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
        {"WS_TABSTOP", WS_TABSTOP},
        {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
        {"DS_FIXEDSYS", DS_FIXEDSYS},
        {"DS_SETFONT", DS_SETFONT},
        {"DS_MODALFRAME", DS_MODALFRAME},
        {"DS_SHELLFONT", DS_SHELLFONT},
        {"SS_LEFT", SS_LEFT},
        {"SS_CENTER", SS_CENTER},
        {"SS_RIGHT", SS_RIGHT},
        {"BS_PUSHBUTTON", BS_PUSHBUTTON},
        {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
        {"BS_GROUPBOX", BS_GROUPBOX},
        {"ES_LEFT", ES_LEFT},
        {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
        {"ES_READONLY", ES_READONLY},
        {"CBS_SIMPLE", CBS_SIMPLE},
        {"CBS_DROPDOWN", CBS_DROPDOWN},
        {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
        {"CBS_SORT", CBS_SORT},
        {"IDOK", IDOK},
        {"IDCANCEL", IDCANCEL},
        {"IDC_STATIC", -1},
        {"LANG_NEUTRAL", 0x00},
        {"LANG_ENGLISH", 0x09},
        {"SUBLANG_NEUTRAL", 0x00},
        {"SUBLANG_DEFAULT", 0x01},
        {"SUBLANG_ENGLISH_US", 0x01},
    };
    return names;
}

// The platform's headers a script includes for those names.
bool isPlatformHeader(const std::string& name)
{
    // Including any of these is accepted and does nothing, since platformNames already supplies
    // their names.
    static const char* const headers[] = {"windows.h", "winres.h", "winresrc.h", "afxres.h", "commctrl.h"};
    for (const char* h : headers)
        if (name == h) return true;
    return false;
}

// What a control statement makes, and the style the compiler gives it
// before the script's own (which adds to it, or takes away with NOT).
struct ControlStatement {
    const char* keyword;
    ControlKind kind;
    bool hasText;
    long style;
};
// This table holds each keyword's starting style. control adds WS_CHILD and WS_VISIBLE on top, so
// "NOT WS_VISIBLE" in a script makes a hidden control.
const ControlStatement kControls[] = {
    {"LTEXT", ControlKind::Static, true, SS_LEFT | WS_GROUP},
    {"CTEXT", ControlKind::Static, true, SS_CENTER | WS_GROUP},
    {"RTEXT", ControlKind::Static, true, SS_RIGHT | WS_GROUP},
    {"GROUPBOX", ControlKind::GroupBox, true, BS_GROUPBOX},
    {"PUSHBUTTON", ControlKind::Button, true, BS_PUSHBUTTON | WS_TABSTOP},
    {"DEFPUSHBUTTON", ControlKind::DefaultButton, true, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {"EDITTEXT", ControlKind::Edit, false, ES_LEFT | WS_BORDER | WS_TABSTOP},
    {"COMBOBOX", ControlKind::ComboBox, false, CBS_SIMPLE | WS_TABSTOP},
};

// A combo box's DLGINIT entry carries the message that adds a string under
// its 16-bit number.
constexpr unsigned kDlgInitAddString = 0x0403;

struct Token {
    enum Kind { Name, Number, String, Punct, End } kind;
    std::string text;  // a name, a string's contents (escapes resolved), a punctuation character
    long value = 0;
    bool longNumber = false;  // an L suffix: four bytes in data
    int line = 0;
};

class Compiler {
public:
    Compiler(const ResourceFile& script, const std::vector<ResourceFile>& includes)
        : file_(script.name ? script.name : "script"), includes_(includes)
    {
        // Tokenizing finishes before parsing begins, so a #define placed later in the file still
        // applies to earlier statements.
        tokenize(script.text ? script.text : "", true);
        // The End token carries the last line number, so errors at the end of the file point
        // there.
        tokens_.push_back({Token::End, "", 0, false, line_});
    }

    std::vector<DialogTemplate> run()
    {
        while (peek().kind != Token::End) resource();
        // DLGINIT data is applied only after every dialog is parsed, so it may come before its
        // dialog in the script.
        for (auto& init : inits_) {
            DialogTemplate* d = dialog(init.first);
            if (!d)
                fail(init.second.line, "DLGINIT for dialog " + std::to_string(init.first) + ", which is not defined");
            applyDlgInit(*d, init.second);
        }
        return dialogs_;
    }

private:
    struct DlgInit {
        int line;
        std::string bytes;
    };

    [[noreturn]] void fail(int line, const std::string& what) const
    {
        // Each message names the file and line, for example "script:12: expected ','".
        throw ResourceScriptError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // ------------------------------------------------------------ reading
    // Splits the text into tokens; preprocessor lines are handled as they
    // come. A header (not the script) may hold nothing else.
    void tokenize(const std::string& text, bool isScript)
    {
        size_t i = 0;
        line_ = 1;
        // A '#' starts a directive only as the first non-blank character on its line.
        bool lineStart = true;
        while (i < text.size()) {
            char c = text[i];
            if (c == '\n') {
                ++line_;
                ++i;
                lineStart = true;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            if (text.compare(i, 2, "//") == 0) {
                // The newline that ends a line comment is left for the next iteration to count.
                i = text.find('\n', i);
                if (i == std::string::npos) i = text.size();
                continue;
            }
            if (text.compare(i, 2, "/*") == 0) {
                size_t end = text.find("*/", i + 2);
                if (end == std::string::npos) fail(line_, "unterminated comment");
                // Newlines inside a block comment are counted so later line numbers stay right.
                for (size_t k = i; k < end; ++k) line_ += text[k] == '\n';
                i = end + 2;
                continue;
            }
            if (c == '#' && lineStart) {
                size_t end = text.find('\n', i);
                if (end == std::string::npos) end = text.size();
                // The directive runs to the first newline, without the '#' itself.
                directive(text.substr(i + 1, end - i - 1));
                i = end;
                continue;
            }
            lineStart = false;
            if (!isScript) fail(line_, "a header may hold only preprocessor lines");
            if (c == '"') {
                i = readString(text, i + 1);
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                i = readNumber(text, i);
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t end = i;
                while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    ++end;
                tokens_.push_back({Token::Name, text.substr(i, end - i), 0, false, line_});
                i = end;
            } else if (std::string(",|+-(){}").find(c) != std::string::npos) {
                tokens_.push_back({Token::Punct, std::string(1, c), 0, false, line_});
                ++i;
            } else {
                fail(line_, std::string("unexpected character '") + c + "'");
            }
        }
    }

    size_t readString(const std::string& text, size_t i)
    {
        Token t{Token::String, "", 0, false, line_};
        for (;;) {
            if (i >= text.size() || text[i] == '\n') fail(line_, "unterminated string");
            char c = text[i++];
            if (c == '"') {
                // Inside a string, two quotes in a row make one quote character.
                if (i < text.size() && text[i] == '"') {  // "" is a quote
                    t.text += '"';
                    ++i;
                    continue;
                }
                break;
            }
            if (c != '\\') {
                t.text += c;
                continue;
            }
            if (i >= text.size()) fail(line_, "unterminated string");
            char e = text[i++];
            // An octal escape takes up to three digits. "\0" gives one zero byte, and "\101" reads
            // all three digits for a value of 65.
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                for (int n = 0; n < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n)
                    v = v * 8 + (text[i++] - '0');
                t.text += char(v);
            } else if (e == 'n') {
                t.text += '\n';
            } else if (e == 't') {
                t.text += '\t';
            } else if (e == '\\' || e == '"') {
                t.text += e;
            } else {
                fail(line_, std::string("unknown escape \\") + e);
            }
        }
        tokens_.push_back(t);
        return i;
    }

    size_t readNumber(const std::string& text, size_t i)
    {
        const char* start = text.c_str() + i;
        char* end = nullptr;
        // Base 0 reads hex with 0x and octal with a leading 0, as in C, so 0x10 is 16 and 010 is
        // 8. Negative numbers come from the '-' punctuation.
        long v = std::strtol(start, &end, 0);
        Token t{Token::Number, "", v, false, line_};
        size_t next = i + size_t(end - start);
        // An L suffix marks the number as four bytes in DLGINIT data.
        if (next < text.size() && (text[next] == 'L' || text[next] == 'l')) {
            t.longNumber = true;
            ++next;
        }
        // Letters or underscores right after a number, as in "12px", are an error.
        if (next < text.size() && (std::isalnum(static_cast<unsigned char>(text[next])) || text[next] == '_'))
            fail(line_, "malformed number");
        tokens_.push_back(t);
        return next;
    }

    void directive(const std::string& body)
    {
        size_t p = body.find_first_not_of(" \t");
        size_t e = body.find_first_of(" \t\r", p);
        std::string name = p == std::string::npos ? "" : body.substr(p, e == std::string::npos ? e : e - p);
        std::string rest = e == std::string::npos ? "" : body.substr(e);
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(" \t\r");
            size_t b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        rest = trim(rest);
        if (name == "pragma") return;
        if (name == "define") {
            size_t sep = rest.find_first_of(" \t");
            if (sep == std::string::npos) fail(line_, "#define without a value");
            std::string key = rest.substr(0, sep);
            std::string value = trim(rest.substr(sep));
            size_t comment = value.find("//");
            if (comment != std::string::npos) value = trim(value.substr(0, comment));
            bool negative = false;
            // One pair of enclosing parentheses is removed, then one leading minus, so "(-1)"
            // gives -1.
            if (value.size() > 2 && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            if (!value.empty() && value[0] == '-') {
                negative = true;
                value = value.substr(1);
            }
            char* end = nullptr;
            long v = std::strtol(value.c_str(), &end, 0);
            // strtol must consume the whole value, so an expression such as "1+2", or a name, is
            // rejected.
            if (value.empty() || *end != '\0') fail(line_, "#define " + key + " is not a number");
            // Redefining a name overwrites the earlier value.
            defines_[key] = negative ? -v : v;
            return;
        }
        if (name == "include") {
            if (rest.size() < 2) fail(line_, "#include without a file");
            // The first and last characters, quotes or angle brackets, are removed.
            std::string header = rest.substr(1, rest.size() - 2);
            // Angle-bracket includes are always skipped.
            if (rest.front() == '<' && rest.back() == '>') return;
            if (rest.front() != '"' || rest.back() != '"') fail(line_, "malformed #include");
            // Quoted names are matched exactly against the supplied includes, before platform
            // headers are considered.
            for (auto& inc : includes_) {
                if (header == (inc.name ? inc.name : "")) {
                    // The sub-compiler's constructor reads the header and copies its defines back;
                    // the object is not used after that.
                    Compiler sub(*this, inc);
                    return;
                }
            }
            if (isPlatformHeader(header)) return;
            fail(line_, "cannot find include \"" + header + "\"");
        }
        // Any other directive, such as #ifdef, is an error.
        fail(line_, "unsupported directive #" + name);
    }

    // A header's compiler: its #defines go to the script's.
    Compiler(Compiler& parent, const ResourceFile& header)
        : file_(header.name), includes_(parent.includes_), defines_(parent.defines_)
    {
        // Headers are read with isScript false, so only directives are allowed and no tokens are
        // added.
        tokenize(header.text ? header.text : "", false);
        // Copying the defines back lets definitions from nested includes reach the script.
        parent.defines_ = defines_;
    }

    // ------------------------------------------------------------ parsing
    const Token& peek() const { return tokens_[pos_]; }
    const Token& next()
    {
        const Token& t = tokens_[pos_];
        // next never moves past End, so reading beyond the last token keeps returning End.
        if (t.kind != Token::End) ++pos_;
        return t;
    }
    bool accept(const char* punct)
    {
        if (peek().kind == Token::Punct && peek().text == punct) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(const char* punct)
    {
        if (!accept(punct)) fail(peek().line, std::string("expected '") + punct + "'");
    }
    bool acceptName(const char* name)
    {
        if (peek().kind == Token::Name && peek().text == name) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atBegin() const
    {
        const Token& t = peek();
        // BEGIN and END can be used interchangeably with braces.
        return (t.kind == Token::Name && t.text == "BEGIN") || (t.kind == Token::Punct && t.text == "{");
    }
    void expectBegin()
    {
        if (!acceptName("BEGIN") && !accept("{")) fail(peek().line, "expected BEGIN");
    }
    bool acceptEnd() { return acceptName("END") || accept("}"); }

    std::string string()
    {
        const Token& t = next();
        if (t.kind != Token::String) fail(t.line, "expected a string");
        return t.text;
    }

    long primary()
    {
        const Token& t = next();
        if (t.kind == Token::Number) return t.value;
        // A unary minus applies to a single primary.
        if (t.kind == Token::Punct && t.text == "-") return -primary();
        if (t.kind == Token::Punct && t.text == "(") {
            long v = expression();
            expect(")");
            return v;
        }
        if (t.kind == Token::Name) {
            auto d = defines_.find(t.text);
            // The script's defines shadow platform names.
            if (d != defines_.end()) return d->second;
            auto p = platformNames().find(t.text);
            if (p != platformNames().end()) return p->second;
            fail(t.line, "unknown name " + t.text);
        }
        fail(t.line, "expected a number");
    }

    long expression()
    {
        long v = primary();
        for (;;) {
            // '|' and '+' have equal precedence and are evaluated left to right, so 1|1+1 gives
            // (1|1)+1 = 2, not 3 as in C.
            if (accept("|"))
                v |= primary();
            else if (accept("+"))
                v += primary();
            else
                return v;
        }
    }

    // A style: the default, with what the script adds or takes away.
    long style(long initial)
    {
        long v = initial;
        do {
            // NOT clears the next term's bits from the style so far. For example, a default with
            // WS_TABSTOP loses it with "NOT WS_TABSTOP".
            if (acceptName("NOT"))
                v &= ~primary();
            else
                v |= primary();
        } while (accept("|"));
        return v;
    }

    void resource()
    {
        if (acceptName("LANGUAGE")) {
            // LANGUAGE values are read and dropped.
            expression();
            expect(",");
            expression();
            return;
        }
        const Token& idToken = peek();
        // The line is taken before the id expression is read, so errors point at the resource's
        // first token.
        int line = idToken.line;
        long id = expression();
        const Token& type = next();
        if (type.kind != Token::Name) fail(type.line, "expected a resource type");
        if (type.text == "DIALOG" || type.text == "DIALOGEX") {
            dialogResource(int(id), line);
        } else if (type.text == "DLGINIT") {
            dlgInitResource(int(id), line);
        } else if (type.text == "ICON") {
            // An ICON's file name is read and ignored.
            string();  // the icon's file: the hosted platform draws none
        } else {
            fail(type.line, "unsupported resource type " + type.text);
        }
    }

    void dialogResource(int id, int line)
    {
        // Defining the same dialog id twice is an error.
        if (dialog(id)) fail(line, "dialog " + std::to_string(id) + " defined twice");
        DialogTemplate d;
        d.id = id;
        d.x = int(expression());
        expect(",");
        d.y = int(expression());
        expect(",");
        d.cx = int(expression());
        expect(",");
        d.cy = int(expression());
        while (!atBegin()) {
            const Token& t = next();
            if (t.kind != Token::Name) fail(t.line, "expected a dialog statement or BEGIN");
            if (t.text == "STYLE" || t.text == "EXSTYLE") {
                // Dialog and extended styles are parsed and dropped.
                style(0);
            } else if (t.text == "CAPTION") {
                d.caption = string();
            } else if (t.text == "FONT") {
                d.fontPoints = int(expression());
                expect(",");
                d.fontName = string();
                while (accept(",")) expression();  // weight, italic, character set
            } else {
                fail(t.line, "unsupported dialog statement " + t.text);
            }
        }
        expectBegin();
        while (!acceptEnd()) {
            // This check gives a clearer message than control's "unsupported control" at the end
            // of the file.
            if (peek().kind == Token::End) fail(peek().line, "dialog without END");
            d.controls.push_back(control());
        }
        dialogs_.push_back(d);
    }

    ControlTemplate control()
    {
        const Token& t = next();
        const ControlStatement* s = nullptr;
        for (auto& c : kControls)
            if (t.kind == Token::Name && t.text == c.keyword) s = &c;
        if (!s) fail(t.line, "unsupported control " + t.text);
        ControlTemplate c;
        c.kind = s->kind;
        if (s->hasText) {
            c.text = string();
            expect(",");
        }
        c.id = int(expression());
        expect(",");
        c.x = int(expression());
        expect(",");
        c.y = int(expression());
        expect(",");
        c.cx = int(expression());
        expect(",");
        c.cy = int(expression());
        // A control defaults to being a visible child, and the script's optional style is combined
        // with that.
        long st = s->style | WS_CHILD | WS_VISIBLE;
        if (accept(",")) st = style(st);
        // A second optional style, the extended style, is read and dropped.
        if (accept(",")) style(0);  // extended style
        c.visible = (st & WS_VISIBLE) != 0;
        // readOnly is set only for edit boxes.
        c.readOnly = c.kind == ControlKind::Edit && (st & ES_READONLY) != 0;
        return c;
    }

    // Raw data: numbers are two bytes (four with L), strings their bytes.
    void dlgInitResource(int id, int line)
    {
        if (inits_.count(id)) fail(line, "DLGINIT " + std::to_string(id) + " defined twice");
        DlgInit init{line, ""};
        expectBegin();
        bool first = true;
        while (!acceptEnd()) {
            // Entries are separated by commas, with no comma before the first.
            if (!first) expect(",");
            first = false;
            if (peek().kind == Token::End) fail(peek().line, "DLGINIT without END");
            if (peek().kind == Token::String) {
                // A string adds its bytes exactly, with no terminator added, so the script writes
                // "\0" itself for the NUL that applyDlgInit requires.
                init.bytes += string();
                continue;
            }
            // Four bytes are used only when the item's first token is a number literal written
            // with L. An expression that starts with a name or '(' takes two bytes.
            bool isLong = peek().kind == Token::Number && peek().longNumber;
            unsigned long v = static_cast<unsigned long>(expression());
            // Bytes are written low first and higher bits are dropped. For example, 0x0403 gives
            // bytes 03 04, and 5L gives 05 00 00 00.
            for (int b = 0; b < (isLong ? 4 : 2); ++b) init.bytes += char((v >> (8 * b)) & 0xff);
        }
        inits_[id] = init;
    }

    // Entries: control id, message (two bytes each), length (four), then
    // that many bytes; a control id of 0 ends the list.
    void applyDlgInit(DialogTemplate& d, const DlgInit& init) const
    {
        const std::string& b = init.bytes;
        // Each word is read from two bytes, low byte first.
        auto word = [&](size_t at) { return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8; };
        size_t at = 0;
        for (;;) {
            // Running out of data before a zero control id is an error.
            if (at + 2 > b.size()) fail(init.line, "DLGINIT does not end with 0");
            unsigned control = word(at);
            if (control == 0) break;
            if (at + 8 > b.size()) fail(init.line, "DLGINIT entry cut short");
            unsigned message = word(at + 2);
            // The length is two words, low word first; words 5 and 0 give 5.
            size_t length = word(at + 4) | size_t(word(at + 6)) << 16;
            at += 8;
            if (at + length > b.size()) fail(init.line, "DLGINIT entry longer than its data");
            std::string data = b.substr(at, length);
            at += length;
            // Entries with other messages are skipped once their bytes are consumed.
            if (message != kDlgInitAddString) continue;
            // The string needs exactly one NUL, as its last byte. Length 4 with "abc\0" passes,
            // while "ab\0\0" fails.
            if (data.empty() || data.back() != '\0' || data.find('\0') != data.size() - 1)
                fail(init.line, "DLGINIT string \"" + data.substr(0, data.find('\0')) +
                                    "\" does not end with its one NUL at the given length");
            ControlTemplate* c = nullptr;
            for (auto& ctl : d.controls)
                if (ctl.id == int(control)) c = &ctl;
            if (!c || c->kind != ControlKind::ComboBox)
                fail(init.line, "DLGINIT for control " + std::to_string(control) + ", which is no combo box");
            // Items are appended in data order, without the NUL.
            c->items.push_back(data.substr(0, data.size() - 1));
        }
    }

    DialogTemplate* dialog(int id)
    {
        for (auto& d : dialogs_)
            if (d.id == id) return &d;
        return nullptr;
    }

    std::string file_;
    const std::vector<ResourceFile>& includes_;
    std::map<std::string, long> defines_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int line_ = 1;
    std::vector<DialogTemplate> dialogs_;
    std::map<int, DlgInit> inits_;
};

struct Registry {
    std::mutex mutex;
    // Each script is stored with its includes, in registration order.
    std::vector<std::pair<ResourceFile, std::vector<ResourceFile>>> scripts;
    std::vector<DialogTemplate> dialogs;
    // This counts scripts already compiled into dialogs.
    size_t compiled = 0;  // scripts already compiled into dialogs
};

Registry& registry()
{
    static Registry r;
    return r;
}

}  // namespace

std::vector<DialogTemplate> compileResourceScript(const ResourceFile& script, const std::vector<ResourceFile>& includes)
{
    // Compilation throws ResourceScriptError at the first error.
    return Compiler(script, includes).run();
}

bool registerResourceScript(const ResourceFile& script, const ResourceFile* includes, size_t count)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Registration only stores the script and always reports true; compilation waits until a
    // dialog is loaded.
    r.scripts.emplace_back(script, std::vector<ResourceFile>(includes, includes + count));
    return true;
}

bool loadDialogTemplate(int id, DialogTemplate& t)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Scripts registered since the last load are compiled here. The index advances only after a
    // script compiles, so one that throws stays pending and is compiled again at the next load,
    // while the lock_guard releases the mutex.
    for (; r.compiled < r.scripts.size(); ++r.compiled) {
        auto dialogs = compileResourceScript(r.scripts[r.compiled].first, r.scripts[r.compiled].second);
        r.dialogs.insert(r.dialogs.end(), dialogs.begin(), dialogs.end());
    }
    // Across scripts in registration order, the first dialog with the id wins, and it is copied
    // out.
    for (auto& d : r.dialogs) {
        if (d.id == id) {
            t = d;
            return true;
        }
    }
    return false;
}

}  // namespace platform::ui
