"""A stand-in desktop screen saver on the session bus: it owns
org.freedesktop.ScreenSaver and writes one line per event to stdout, its words
separated by tabs:
"ready", "inhibit SENDER APPLICATION|REASON COOKIE", "uninhibit SENDER
COOKIE" and "gone SENDER" when a caller that inhibited leaves the bus.
With --silent it takes Inhibit calls and never answers them."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.ScreenSaver"
SILENT = "--silent" in sys.argv


def say(*words):
    print(*words, sep="\t", flush=True)


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.next_cookie = 41
        self.callers = set()
        self.held = []  # the silent service's unanswered calls, kept alive

    @dbus.service.method(NAME, in_signature="ss", out_signature="u", sender_keyword="sender",
                         async_callbacks=("answer", "fail"))
    def Inhibit(self, application, reason, sender, answer, fail):
        self.next_cookie += 1
        self.callers.add(sender)
        say("inhibit", sender, f"{application}|{reason}", self.next_cookie)
        if SILENT:
            self.held.append(answer)
        else:
            answer(self.next_cookie)

    @dbus.service.method(NAME, in_signature="u", sender_keyword="sender")
    def UnInhibit(self, cookie, sender):
        say("uninhibit", sender, int(cookie))

    def owner_changed(self, name, old, new):
        if name in self.callers and not new:
            say("gone", name)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = ScreenSaver(bus)
    bus.add_signal_receiver(service.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")
    bus.request_name(NAME)
    say("ready")
    GLib.MainLoop().run()


main()
