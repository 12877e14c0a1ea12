# Values of C headers in one spelling, for check-win32-stand-ins.sh (mawk).
# mode=guid: input lines "DEFINE_GUID(NAME, v, ...", "OUR_GUID_ENTRY(NAME,
#   v, ..." or "#define STATIC_NAME v, ..."; prints "NAME v1 ... v11" in
#   lower-case hex.
# mode=define: input header files; prints "NAME value" (32-bit hex) for every
#   object-like #define of a plain number, names defined as another such
#   name resolved.
function hex(h,   i, x) {
    x = 0
    h = tolower(h)
    for (i = 1; i <= length(h); i++) x = x * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
    return x
}
# A number in the spellings headers use: 0x10L, __MSABI_LONG(0x10),
# ((HRESULT)0x8...), _HRESULT_TYPEDEF_(0x8...L), (-1), 122L; "" otherwise.
function number(v,   s, negative, x) {
    s = v
    gsub(/__MSABI_LONG|_HRESULT_TYPEDEF_|\(HRESULT\)|\(LONG\)|\(DWORD\)|\(UINT\)|\(int\)/, "", s)
    gsub(/[() \t\r]/, "", s)
    negative = 0
    if (s ~ /^-/) { negative = 1; s = substr(s, 2) }
    sub(/[uUlL]+$/, "", s)
    if (s ~ /^0[xX][0-9A-Fa-f]+$/) x = hex(substr(s, 3))
    else if (s ~ /^[0-9]+$/) x = s + 0
    else return ""
    if (negative) x = 4294967296 - x
    return sprintf("%x", x % 4294967296)
}
mode == "guid" {
    line = $0
    sub(/^(DEFINE_GUID|OUR_GUID_ENTRY)\(/, "", line)
    sub(/^#[ \t]*define[ \t]+/, "", line)
    gsub(/,/, " ", line)
    n = split(line, f, /[ \t]+/)
    out = ""
    for (i = 1; i <= n; i++) {
        if (f[i] == "") continue
        if (out == "") { out = f[i]; continue }
        out = out " " number(f[i])
    }
    print out
    next
}
mode == "define" && /^[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+/ {
    line = $0
    sub(/^[ \t]*#[ \t]*define[ \t]+/, "", line)
    name = line
    sub(/[ \t(].*$/, "", name)
    if (substr(line, length(name) + 1, 1) == "(") next  # function-like
    value = substr(line, length(name) + 1)
    sub(/\/\/.*$/, "", value)
    sub(/\/\*.*$/, "", value)
    gsub(/^[ \t]+|[ \t\r]+$/, "", value)
    n = number(value)
    if (n != "") { print name, n; known[name] = known[name] " " n }
    else if (value ~ /^[A-Za-z_][A-Za-z0-9_]*$/) alias[name] = value
}
END {
    if (mode != "define") exit
    for (name in alias) {
        split(known[alias[name]], v, " ")
        for (i in v) print name, v[i]
    }
}
