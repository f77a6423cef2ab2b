#!/usr/bin/python3
"""A screen reader typing into a program's edit, through AT-SPI.

  atspi_type.py set PID ROLE NAME TEXT   gives the first object of that role and
                                         name TEXT through EditableText; exits 1
                                         when there is none, 3 when the object's
                                         text can be read back (Text)
  atspi_type.py interfaces PID ROLE NAME prints the object's interfaces, one a line
  atspi_type.py windows PID              the program's windows: role and name, tab separated
"""
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(app, role, name):
    for acc in walk(app):
        if acc.getRoleName() == role and acc.name == name:
            return acc
    return None


def readable(acc):
    try:
        text = acc.queryText()
    except NotImplementedError:
        return False
    return text.getText(0, -1) is not None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app = application(int(sys.argv[2]))
    if app is None:
        return 1
    if sys.argv[1] == "windows":
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None:
                print("\t".join([w.getRoleName(), w.name or ""]))
        return 0
    if sys.argv[1] == "interfaces" and len(sys.argv) == 5:
        acc = find(app, sys.argv[3], sys.argv[4])
        if acc is None:
            return 1
        for name in sorted(acc.get_interfaces()):
            print(name)
        return 0
    if sys.argv[1] == "set" and len(sys.argv) == 6:
        acc = find(app, sys.argv[3], sys.argv[4])
        if acc is None:
            return 1
        if readable(acc):
            return 3
        try:
            editable = acc.queryEditableText()
        except NotImplementedError:
            return 1
        return 0 if editable.setTextContents(sys.argv[5]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
