file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
# Character literals, so bytes above 0x7f do not narrow into a signed char.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "extern const char ${SYM}[];\nextern const unsigned long ${SYM}_size;\nconst char ${SYM}[] = {${bytes}'\\0'};\nconst unsigned long ${SYM}_size = ${size};\n")
