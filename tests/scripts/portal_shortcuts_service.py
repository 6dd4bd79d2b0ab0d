#!/usr/bin/python3
"""A stand-in for the desktop portal's GlobalShortcuts interface, for the
panel's tests on a bus of their own (never a desktop's session bus).

It owns org.freedesktop.portal.Desktop and serves, at
/org/freedesktop/portal/desktop, CreateSession and BindShortcuts as the
published interface has them: each call answers with a request object's path
(made from the caller's name and its handle_token) and then emits that
request's Response signal. Every call is printed on standard output, one
line each ("BindShortcuts <session> <shortcuts as JSON>"). The test presses
and releases a bound shortcut with the extra method
test.portal.Control.Press(id, down), which emits Activated or Deactivated.

  --refuse TRIGGER   do not bind the shortcut with this preferred trigger
  --without-shortcuts  serve the portal object without GlobalShortcuts
"""
import argparse
import json

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "test.portal.Control"


def say(*words):
    print(" ".join(words), flush=True)


def caller_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(SESSION)
    def Close(self):
        say("Close", self.path)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, refuse):
        super().__init__(bus, PATH)
        self.bus = bus
        self.refuse = set(refuse)
        self.session = None

    def answer(self, sender, options, results):
        path = f"{PATH}/request/{caller_part(sender)}/{options.get('handle_token', 'none')}"
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(0), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        say("CreateSession", json.dumps({k: str(v) for k, v in options.items()}, sort_keys=True))
        path = f"{PATH}/session/{caller_part(sender)}/{options.get('session_handle_token', 's')}"
        self.session = Session(self.bus, path)
        return self.answer(sender, options, {"session_handle": dbus.String(path)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        payload = [dict({"id": str(i)}, **{k: str(v) for k, v in p.items()})
                   for i, p in shortcuts]
        say("BindShortcuts", str(session), json.dumps(payload, sort_keys=True))
        bound = dbus.Array(signature="(sa{sv})")
        for i, p in shortcuts:
            trigger = str(p.get("preferred_trigger", ""))
            if trigger in self.refuse:
                continue
            bound.append(dbus.Struct((i, dbus.Dictionary(
                {"description": p.get("description", ""), "trigger_description": trigger},
                signature="sv"))))
        return self.answer(sender, options, {"shortcuts": bound})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="sb")
    def Press(self, shortcut, down):
        if self.session is None:
            return
        signal = self.Activated if down else self.Deactivated
        signal(dbus.ObjectPath(self.session.path), shortcut, dbus.UInt64(0),
               dbus.Dictionary({}, signature="sv"))


class PortalWithoutShortcuts(dbus.service.Object):
    """Another portal interface only (the session has no global shortcuts)."""

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return dbus.String("")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--without-shortcuts", action="store_true")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if args.without_shortcuts:
        service = PortalWithoutShortcuts(bus, PATH)
    else:
        service = Portal(bus, args.refuse)
    name = dbus.service.BusName(NAME, bus)
    say("ready")
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
