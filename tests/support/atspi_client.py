#!/usr/bin/python3
"""A client of the accessibility bus, as a screen reader is one: through the
client library screen readers use (pyatspi over libatspi), listening to
every event, with libatspi's cache on (its own main loop runs), reading an
object's states before anything else of it.

One command a line on stdin, one JSON answer a line on stdout:
  app PID               the application of that process, once it is on the bus
  tree                  every window of it, its controls and lamps
  at X Y                the object at a point of the screen, from each window
  read PATH             an object as the tree gives it, read again
  focus                 the control that has the keyboard focus
  do PATH ACTION        the named action of an object
  events                what was told since the last time, and forget it
Every answer has "ok"; a failure says why in "error".
"""
import json
import sys

import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

app = None
objects = {}
told = []


def answer(value):
    sys.stdout.write(json.dumps(value) + '\n')
    sys.stdout.flush()


def states(obj):
    return sorted(s.value_nick for s in obj.getState().getStates())


def describe(obj):
    """What a screen reader asks of an object, states first."""
    seen = {'path': obj.path, 'states': states(obj)}
    seen['role'] = obj.getRoleName()
    seen['name'] = obj.name
    seen['description'] = obj.description
    seen['interfaces'] = sorted(pyatspi.listInterfaces(obj))
    seen['locale'] = obj.get_object_locale()
    seen['extents'] = None
    if 'Component' in seen['interfaces']:
        e = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        seen['extents'] = [e.x, e.y, e.width, e.height]
    seen['actions'] = []
    if 'Action' in seen['interfaces']:
        action = obj.queryAction()
        seen['actions'] = [action.getName(i) for i in range(action.nActions)]
    seen['children'] = obj.childCount
    objects[obj.path] = obj
    return seen


def find_app(pid):
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.get_process_id() == pid:
            return candidate
    return None


def on_event(event):
    source = event.source
    data = event.any_data
    told.append({'type': event.type, 'path': source.path if source else None,
                 'detail1': event.detail1, 'text': data if isinstance(data, str) else None})


def run(words):
    global app
    command = words[0]
    if command == 'app':
        app = find_app(int(words[1]))
        if app is None:
            return {'ok': False, 'error': 'no application of process %s' % words[1]}
        return {'ok': True, 'name': app.name, 'locale': app.get_object_locale()}
    if command == 'tree':
        windows = []
        for window in app:
            seen = describe(window)
            seen['objects'] = [describe(child) for child in window]
            windows.append(seen)
        return {'ok': True, 'windows': windows}
    if command == 'at':
        x, y = int(words[1]), int(words[2])
        found = []
        for window in app:
            if 'Component' not in pyatspi.listInterfaces(window):
                continue
            hit = window.queryComponent().getAccessibleAtPoint(x, y, pyatspi.DESKTOP_COORDS)
            if hit is not None:
                found.append(describe(hit))
        return {'ok': True, 'found': found}
    if command == 'focus':
        for window in app:
            for child in window:
                if child.getRole() != pyatspi.ROLE_IMAGE and 'focused' in states(child):
                    return {'ok': True, 'object': describe(child)}
        return {'ok': True, 'object': None}
    if command == 'read':
        return {'ok': True, 'object': describe(objects[words[1]])}
    if command == 'do':
        action = objects[words[1]].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if words[2] not in names:
            return {'ok': False, 'error': 'no action %s among %s' % (words[2], names)}
        return {'ok': bool(action.doAction(names.index(words[2])))}
    if command == 'events':
        events = list(told)
        told.clear()
        return {'ok': True, 'events': events}
    return {'ok': False, 'error': 'unknown command %s' % command}


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        Atspi.event_quit()
        return False
    words = line.split()
    if words:
        try:
            answer(run(words))
        except Exception as error:  # the test prints it as the client's answer
            answer({'ok': False, 'error': '%s: %s' % (type(error).__name__, error)})
    return True


def main():
    listener = pyatspi.Registry.registerEventListener
    listener(on_event, 'object:', 'window:', 'focus:')
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    answer({'ok': True, 'ready': True})
    Atspi.event_main()


if __name__ == '__main__':
    main()
