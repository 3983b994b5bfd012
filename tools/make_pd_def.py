#!/usr/bin/env python3
"""Writes the module-definition file of pd.dll from Pd's headers, for
dlltool to make the import library the Windows externals link against: no
Pd binary is needed to build them.

The input is Pd's headers run through the C preprocessor with EXTERN defined
as "PD_IMPORT extern", so that every declaration Pd exports carries the
marker. Functions are listed by name, variables (s_signal, pd_objectmaker,
the hooks) with DATA, so that they are only reached through their import
pointers.

usage: tools/make_pd_def.py PREPROCESSED_HEADERS OUTPUT.def
"""
import re, sys

MARKER = 'PD_IMPORT'


def declarations(text):
    """Every statement (up to ';' or a body's '{') that carries the marker."""
    text = re.sub(r'__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)', ' ', text)
    for statement in re.split(r'[;{}]', text):
        if MARKER in statement:
            yield ' '.join(statement[statement.index(MARKER) + len(MARKER):].split())


def exported(declaration):
    """(name, is_data) for each name a declaration exports."""
    pointer = re.match(r'[^(]*\(\s*\*\s*(\w+)\s*\)\s*\(', declaration)
    if pointer:  # a pointer to a function: a variable
        return [(pointer.group(1), True)]
    if '(' in declaration:
        return [(re.search(r'(\w+)\s*\($', declaration[:declaration.index('(') + 1]).group(1), False)]
    names = []
    for part in declaration.split(','):
        part = re.sub(r'\[[^\]]*\]', '', part)
        names.append((re.findall(r'\w+', part)[-1], True))
    return names


def main():
    source, output = sys.argv[1:3]
    symbols = {}
    for declaration in declarations(open(source).read()):
        for name, data in exported(declaration):
            symbols[name] = data
    if not symbols or 'class_new' not in symbols or symbols.get('s_signal') is not True:
        sys.exit('%s: no Pd declarations found' % source)
    with open(output, 'w') as f:
        f.write('; pd.dll, from the declarations of Pd\'s headers (tools/make_pd_def.py)\n')
        f.write('LIBRARY pd.dll\nEXPORTS\n')
        for name in sorted(symbols):
            f.write('    %s%s\n' % (name, ' DATA' if symbols[name] else ''))


if __name__ == '__main__':
    main()
