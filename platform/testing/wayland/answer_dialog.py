#!/usr/bin/python3
"""Answers xdg-desktop-portal-gnome's "Remote desktop" consent dialog as a person with a screen
reader would, for the Wayland desktop tests.

  answer_dialog.py accept   switches "Allow remote interaction" on, then presses Share
  answer_dialog.py refuse   presses Cancel

The dialog and its controls are found and worked through the accessibility bus (AT-SPI), which
does not depend on which window has the keyboard (headless mutter hands the keyboard to a window
only once an input device exists). Each step waits for what the one before it should have done
(the switch on and Share enabled, then the dialog gone), never for a fixed time. Prints one line
for each step and "answered <mode>" at the end; exits 1 when a step did not come about."""
import sys
import time
import warnings
import gi
warnings.simplefilter('ignore', DeprecationWarning)
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib

# Bounds on how long a step may take before the answer is given up (a failed test, not a pause).
STEP_LIMIT_S = 60
mode = sys.argv[1] if len(sys.argv) > 1 else 'accept'


def log(*x):
    print('answer_dialog:', *x, flush=True)


def until(what, condition, show=lambda: ''):
    end = time.monotonic() + STEP_LIMIT_S
    while time.monotonic() < end:
        try:
            found = condition()
        except GLib.Error:
            found = None
        if found:
            return found
        time.sleep(0.05)
    log('gave up waiting for', what, show())
    sys.exit(1)


def walk(acc, out):
    out.append(acc)
    for i in range(acc.get_child_count()):
        child = acc.get_child_at_index(i)
        if child:
            walk(child, out)
    return out


def dialog():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        for j in range(app.get_child_count() if app else 0):
            w = app.get_child_at_index(j)
            if w and w.get_name() == 'Remote desktop':
                return w
    return None


def states(acc):
    acc.clear_cache()  # read the state now, not as the cache last heard it
    return {s.value_nick for s in acc.get_state_set().get_states()}


def find(window, role, name):
    for acc in walk(window, []):
        if acc.get_role_name() == role and name in acc.get_name():
            return acc
    return None


window = until('the dialog', dialog)
log('dialog shown')

def act(acc, name):
    actions = acc.get_action_iface()
    for i in range(actions.get_n_actions()):
        if actions.get_action_name(i) == name:
            return actions.do_action(i)
    return False


# The dialog's buttons and switch as a screen reader's user reaches them: the actions their
# accessible objects offer, whichever window has the keyboard.
until('the dialog on the screen', lambda: 'showing' in states(window))
switch = until('the switch', lambda: find(window, 'check box', 'Allow remote interaction'))
if mode == 'accept':
    # A switch worked on just as the dialog appears can ignore it: it is worked again while
    # it stays off (its state is read afresh each time, so a switch that took it is left on).
    end = time.monotonic() + STEP_LIMIT_S
    while 'checked' not in states(switch) and time.monotonic() < end:
        act(switch, 'toggle')
        settle = time.monotonic() + 5
        while 'checked' not in states(switch) and time.monotonic() < settle:
            time.sleep(0.05)
    share = until('the share button', lambda: find(window, 'push button', 'Share'))
    until('the switch on and Share enabled',
          lambda: 'checked' in states(switch) and 'sensitive' in states(share),
          lambda: 'switch %s, share %s' % (sorted(states(switch)), sorted(states(share))))
    act(share, 'click')
elif mode == 'refuse':
    act(until('the cancel button', lambda: find(window, 'push button', 'Cancel')), 'click')
else:
    log('unknown mode', mode)
    sys.exit(2)


# Only the dialog's own state is read while it goes away. Walking the backend's accessible tree
# then (as finding the dialog does) asks GTK for children that are being torn down, and
# xdg-desktop-portal-gnome 43 can crash on that (a child without an object path) before it has
# answered the request.
def closed():
    try:
        now = states(window)
    except GLib.Error:
        return True
    return 'showing' not in now or 'defunct' in now


until('the dialog to close', closed)
log('answered', mode)
