#!/usr/bin/python3
"""Runs the screen reader Debian ships as a test's client: its debug log,
which says what it would have spoken, written a line at a time (orca
writes it in blocks), and no wait for, nor refusal because of, another
instance of the same user's elsewhere on the machine (orca looks for one by
its process name, machine-wide).
  orca_run.py LOG [ORCA ARGUMENTS]"""
import builtins
import runpy
import sys

log = sys.argv[1]
opened = builtins.open


def open_line_buffered(file, mode='r', buffering=-1, *args, **kwargs):
    if str(file) == log and ('w' in mode or 'a' in mode):
        buffering = 1
    return opened(file, mode, buffering, *args, **kwargs)


builtins.open = open_line_buffered
sys.argv = ['/usr/bin/orca', '--debug-file=' + log] + sys.argv[2:]
script = runpy.run_path('/usr/bin/orca', run_name='orca_script')
namespace = script['main'].__globals__
namespace['otherOrcas'] = lambda: []
sys.exit(namespace['main']())
