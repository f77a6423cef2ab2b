#!/usr/bin/python3
"""What a screen reader finds of a program's windows, through AT-SPI.

  atspi_probe.py dump PID              every object of the program, one a line:
                                       depth, role, name, states, actions (tab separated)
  atspi_probe.py act PID ROLE NAME     does the first action of the first object
                                       of that role and name; exits 1 when none is found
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


def walk(acc, depth=0):
    yield depth, acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def actions(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def states(acc):
    return sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app = application(int(sys.argv[2]))
    if app is None:
        return 1
    if sys.argv[1] == "dump":
        for depth, acc in walk(app):
            print("\t".join([str(depth), acc.getRoleName(), acc.name or "", ",".join(states(acc)),
                             ",".join(actions(acc))]))
        return 0
    if sys.argv[1] == "act" and len(sys.argv) == 5:
        for _, acc in walk(app):
            if acc.getRoleName() == sys.argv[3] and acc.name == sys.argv[4] and actions(acc):
                return 0 if acc.queryAction().doAction(0) else 1
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
