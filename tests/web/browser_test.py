#!/usr/bin/env python3
"""The settings page in headless Chromium against the real tilvard and a Vcom
register (tv-web-register) on a pseudo-terminal.

One table over the fourteen tabs: each register tab shows the register's
values, writes them back unchanged without changing the register's store, and
carries one edited field to the register and nothing else. The sequences that
once lost data end with the register holding what was saved last; every
failure shows an error with words, never success; dotted addresses reach the
register as their integers; secrets are masked in every view. Screenshots of
every tab (1280 px wide) go to --out. Chromium missing is a failure."""

import argparse
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

import websocket  # Debian's python3-websocket

FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        FAILURES.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


class Register:
    """tv-web-register: prints its pty, answers "store" with the store in hex."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "pty":
            raise RuntimeError("register did not start")
        self.path = line[1]

    def store(self):
        self.proc.stdin.write("store\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class Service:
    """The real tilvard under a NOTIFY_SOCKET, with ports of its own."""

    def __init__(self, program, folder):
        self.web = free_port()
        conf = os.path.join(folder, "travon", "tilvard")
        os.makedirs(conf)
        with open(os.path.join(conf, "tilvard.conf"), "w") as f:
            json.dump({"cors_origins": [], "web_iface_port": self.web, "cmd_srv_port": free_port()}, f)
        notify = os.path.join(folder, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(notify)
        self.sock.settimeout(30)
        env = {k: v for k, v in os.environ.items() if k not in ("NOTIFY_SOCKET", "TILVARD_APPDATA")}
        env.update(NOTIFY_SOCKET=notify, TILVARD_APPDATA=folder)
        self.proc = subprocess.Popen([program], env=env)
        while b"READY=1" not in self.sock.recv(4096):
            pass

    def post(self, route, body):
        req = urllib.request.Request("http://127.0.0.1:%d/%s" % (self.web, route), data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read().decode())

    def get(self, route):
        with urllib.request.urlopen("http://127.0.0.1:%d/%s" % (self.web, route), timeout=60) as r:
            return json.loads(r.read().decode())

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.sock.close()


class Browser:
    """One headless Chromium page driven through the DevTools protocol."""

    def __init__(self, folder):
        exe = shutil.which("chromium")
        if not exe:
            raise RuntimeError("chromium is not installed (scripts/install-deps installs it)")
        profile = os.path.join(folder, "chromium")
        args = [exe, "--headless=new", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                "--no-sandbox", "--disable-gpu", "--no-first-run", "--remote-allow-origins=*",
                "--window-size=1280,1000", "about:blank"]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        active = os.path.join(profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(active) and len(open(active).read().split()) >= 2, 30, "DevToolsActivePort")
        port = int(open(active).read().split()[0])
        pages = json.loads(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10).read())
        page = [p for p in pages if p.get("type") == "page"][0]
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=60, suppress_origin=True)
        self.next_id = 0
        self.requests = {}  # requestId -> {"method", "url", "body", "status"}
        self.send("Network.enable")
        self.send("Page.enable")

    def _event(self, msg):
        method, p = msg.get("method"), msg.get("params", {})
        if method == "Network.requestWillBeSent":
            r = p["request"]
            self.requests[p["requestId"]] = {"method": r["method"], "url": r["url"], "body": r.get("postData"),
                                             "status": None}
        elif method == "Network.responseReceived" and p["requestId"] in self.requests:
            self.requests[p["requestId"]]["status"] = p["response"]["status"]

    def send(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if msg.get("id") == self.next_id:
                if "error" in msg:
                    raise RuntimeError(method + ": " + json.dumps(msg["error"]))
                return msg.get("result", {})
            self._event(msg)

    def js(self, expression):
        r = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: " + json.dumps(r["exceptionDetails"])[:400])
        return r["result"].get("value")

    def idle(self):
        """Waits until the page has no request in flight."""
        self.js("new Promise(function (done) { (function poll() {"
                " if (window.jQuery && jQuery.active === 0) setTimeout(function () {"
                "   jQuery.active === 0 ? done(true) : poll(); }, 60);"
                " else setTimeout(poll, 50); })(); })")

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"]))

    def posts(self):
        return [r for r in self.requests.values() if r["method"] == "POST"]

    def stop(self):
        self.ws.close()
        self.proc.terminate()
        self.proc.wait(timeout=30)


def diff_paths(a, b, path=""):
    """The paths at which two JSON values differ."""
    if type(a) is not type(b):
        return [path]
    if isinstance(a, dict):
        keys = list(dict.fromkeys(list(a) + list(b)))
        return [p for k in keys for p in (diff_paths(a.get(k), b.get(k), path + "/" + k))]
    if isinstance(a, list):
        if len(a) != len(b):
            return [path]
        return [p for i in range(len(a)) for p in diff_paths(a[i], b[i], "%s/%d" % (path, i))]
    return [] if a == b else [path]


# The register tabs: tab id, and the groups (routes) the tab writes.
SECTION_TABS = [
    ("t-users", ["users"]), ("t-opts", ["opts"]), ("t-hdrs", ["hdrs"]), ("t-net", ["wifi", "gprs"]),
    ("t-ofd", ["ofd", "egais_dmdk"]), ("t-fmem", ["fmem"]), ("t-agents", ["agents"]),
    ("t-buyers", ["buyers"]), ("t-servers", ["servers", "ntp", "cfg"]), ("t-pay", ["pay"]),
    ("t-sales", ["sales"]),
]
SECRET_MEMBERS = ("Passw", "PasswStr", "Token", "SecretKey", "OfflinePassword", "Certs", "FtpPassw")
MASK = "********"


def png(width, height):
    """A black-and-white PNG of the given size (a black frame on white)."""
    rows = b""
    for y in range(height):
        row = bytes(0 if (x in (0, width - 1) or y in (0, height - 1)) else 255 for x in range(width))
        rows += b"\x00" + row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Page:
    """The settings page of one register: clicks, fields and the status line."""

    def __init__(self, browser, service, register, holder, out):
        self.b, self.service, self.register, self.holder, self.out = browser, service, register, holder, out

    def js(self, expression):
        return self.b.js(expression)

    def run(self, expression):
        """Runs a statement and waits until the page has no request in flight."""
        self.b.js("(function () { %s })(), true" % expression)
        self.b.idle()

    def click(self, selector):
        self.run("jQuery(%s).click();" % json.dumps(selector))

    def tab(self, tab):
        self.run("jQuery('a[href=\"#%s\"]').click();" % tab)

    def status(self):
        return self.js("jQuery('#status').text()")

    def failed(self):
        return self.js("jQuery('#status').hasClass('err')")

    def set_files(self, selector, path):
        root = self.b.send("DOM.getDocument")["root"]["nodeId"]
        node = self.b.send("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        self.b.send("DOM.setFileInputFiles", files=[path], nodeId=node)

    def type_into(self, selector, text):
        self.run("jQuery(%s).val(%s).trigger('input').trigger('change');" % (json.dumps(selector), json.dumps(text)))

    def group(self, route):
        return "fieldset.group[data-route=%s]" % route

    def save(self, route):
        self.click("%s > button:contains('Записать в ККТ')" % self.group(route))

    def read(self):
        self.click("#b-cfg-get")

    def config(self):
        return read_config(self.service, self.holder)

    def expect_failure(self, what, contains=None):
        text = self.status()
        ok = self.failed() and "Успешное" not in text and (contains is None or contains in text)
        check(ok, "%s: shown as a failure with words (%s)" % (what, text))


def read_config(service, holder):
    doc = service.post("hoper_cfg_get.json", holder)
    doc.pop("result", None)
    doc.pop("description", None)
    return doc


def show_tab(page, tab):
    page.tab(tab)
    page.b.screenshot(os.path.join(page.out, tab + ".png"))


def group_row(page, tab, route):
    """Each group shows the register's values, writes them back unchanged
    without changing the store, and carries one edited field alone."""
    group = "#%s %s" % (tab, page.group(route))
    before_doc = page.config()
    why = page.js("jQuery('%s .why').first().text()" % group)
    if why:
        check(False, "%s/%s: the form is not offered: %s" % (tab, route, why))
        return
    text = page.js("jQuery('%s .group-body').text()" % group)
    check("{}" not in text, "%s/%s: read shows values, never {}" % (tab, route))
    store = page.register.store()
    page.save(route)
    check(page.register.store() == store, "%s/%s: save unchanged leaves the store as it was" % (tab, route))
    # One edited field (a text or a number typed by hand) reaches the register and nothing else.
    # Failing those, a list takes its next value.
    edited = page.js(
        "(function () { var i = jQuery('%s .group-body input[data-kind=text], %s .group-body input[data-kind=uint]')"
        ".not(':disabled').first();"
        " if (i.length) { i.val(i.attr('data-kind') === 'uint' ? String(Number(i.val()) + 1) : i.val() + '7')"
        ".trigger('input').trigger('change'); return i.attr('data-member'); }"
        " var s = jQuery('%s .group-body select[data-member]').filter(function () {"
        "   return this.options.length > 1; }).first();"
        " if (!s.length) return null;"
        " s.prop('selectedIndex', (s.prop('selectedIndex') + 1) %% s[0].options.length).trigger('change');"
        " return s.attr('data-member'); })()" % (group, group, group))
    if edited is None:
        print("note %s/%s: no text or number field to edit" % (tab, route), flush=True)
        return
    check(page.js("jQuery('%s').hasClass('dirty') && jQuery('a[href=\"#%s\"]').parent().hasClass('dirty')"
                  % (group, tab)), "%s/%s: an unsaved edit is marked on the group and its tab" % (tab, route))
    page.save(route)
    after_doc = page.config()
    changed = diff_paths(before_doc, after_doc)
    check(len(changed) == 1 and changed[0].endswith("/" + edited),
          "%s/%s: edited %s reaches the register alone (changed: %s)" % (tab, route, edited, changed))
    check(not page.js("jQuery('%s').hasClass('dirty')" % group), "%s/%s: the mark goes once saved" % (tab, route))


def whole_box(page):
    return json.loads(page.js("jQuery('#cfg-all').val()") or "{}")


def data_loss_sequences(page, folder):
    # (a) A section save, then the whole configuration written from the ККТ box:
    # the box was read again after the section save, so the user stays.
    page.tab("t-users")
    name = "Петров"
    page.type_into("#t-users tr[data-user=2] input[data-member=Name]", name)
    page.save("users")
    page.tab("t-kkt")
    check(not page.js("jQuery('#b-cfg-set').is(':disabled')"), "a: whole write offered with a fresh copy")
    page.click("#b-cfg-set")
    check(page.config()["usrs"][1]["Name"] == name and not page.failed(),
          "a: after a section save the whole write keeps the saved user (%s)" % page.status())
    # A hand-edited box older than a section save cannot be written.
    page.run("jQuery('#cfg-all').val(jQuery('#cfg-all').val() + ' ').trigger('input');")
    page.tab("t-users")
    page.type_into("#t-users tr[data-user=2] input[data-member=Name]", "Сидоров")
    page.save("users")
    page.tab("t-kkt")
    check(page.js("jQuery('#b-cfg-set').is(':disabled')") and page.js("jQuery('#why-cfg').text()") != "",
          "a: a hand-edited box older than the last section save cannot be written")
    page.read()
    check(page.config()["usrs"][1]["Name"] == "Сидоров", "a: the register holds the last saved user")

    # (b) A logo uploaded and written on its own survives a read and a РЕКВИЗИТЫ save.
    logo = os.path.join(folder, "logo.png")
    with open(logo, "wb") as f:
        f.write(png(64, 32))
    before = page.register.store()
    page.set_files("#f-logo input[type=file]", logo)
    page.run("jQuery('#f-logo').submit();")
    page.b.idle()
    check("не записан" in page.js("jQuery('#logo-note').text()"), "b: an uploaded logo is marked as not yet written")
    check(page.register.store() == before, "b: the upload alone leaves the register as it was")
    page.click("#b-logo-set")
    with_logo = page.register.store()
    check(with_logo != before and not page.failed(), "b: «Записать логотип в ККТ» writes the logo (%s)" % page.status())
    check(page.js("jQuery('#logo-note').text()") == "", "b: the warning goes once the logo is written")
    page.read()
    page.tab("t-hdrs")
    page.save("hdrs")
    check(page.register.store() == with_logo, "b: read and РЕКВИЗИТЫ save keep the written logo")
    # An upload that is never written is replaced by the read, and says so.
    page.set_files("#f-logo input[type=file]", logo)
    page.run("jQuery('#f-logo').submit();")
    src = page.js("jQuery('#logo-img').attr('src')")
    page.read()
    check(page.js("jQuery('#logo-img').attr('src')") != src, "b: the preview is refreshed after a read")
    check("заменён" in page.js("jQuery('#logo-note').text()"), "b: an unwritten upload replaced by a read is reported")
    # A logo larger than the register's is scaled with a message.
    big = os.path.join(folder, "big.png")
    with open(big, "wb") as f:
        f.write(png(768, 96))
    page.set_files("#f-logo input[type=file]", big)
    page.run("jQuery('#f-logo').submit();")
    page.b.idle()
    time.sleep(0.3)
    page.b.idle()
    note = page.js("jQuery('#logo-note').text()")
    check("уменьшен до 384×48" in note, "b: a logo larger than 384×192 is scaled with a message (%s)" % note)
    page.read()

    # (c) A configuration of another format is refused, from the box and from a file.
    store = page.register.store()
    doc = whole_box(page)
    doc["verProto"] = 0x20003
    page.run("jQuery('#cfg-all').val(%s).trigger('input');" % json.dumps(json.dumps(doc)))
    page.click("#b-cfg-set")
    page.expect_failure("c: the box of another protocol version", "протокола 0x20003")
    check(page.register.store() == store, "c: the register keeps its configuration and protocol version")
    page.read()
    fresh = service_new_file(page, folder, 0x20101, 0x300)
    page.set_files("#f-cfgfile input[type=file]", fresh)
    page.run("jQuery('#f-cfgfile').submit();")
    page.b.idle()
    page.expect_failure("c: «Записать файл в ККТ» with an FFD 1.05 file", "протокола 0x20101")
    check(page.register.store() == store, "c: the refused file leaves the register as it was")
    own = os.path.join(folder, "own.cfg")
    with open(own, "wb") as f:
        f.write(bytes.fromhex(store))
    page.set_files("#f-cfgfile input[type=file]", own)
    page.run("jQuery('#f-cfgfile').submit();")
    page.b.idle()
    check(not page.failed() and page.register.store() == store,
          "c: a file of the register's own format is written (%s)" % page.status())


def service_new_file(page, folder, ver_proto, file_format):
    """A configuration file made by the service itself for another register."""
    doc = page.service.post("settings_new.json", {"verProto": ver_proto, "FileVerFormat": file_format})
    doc.pop("result", None)
    doc.pop("description", None)
    page.service.post("settings_gui_set.json", doc)
    data = urllib.request.urlopen("http://127.0.0.1:%d/full.cfg" % page.service.web, timeout=30).read()
    path = os.path.join(folder, "other.cfg")
    with open(path, "wb") as f:
        f.write(data)
    return path


def checked_inputs(page):
    page.tab("t-ofd")
    ip = "#t-ofd input[data-member=IpAddrServer]"
    page.type_into(ip, "192.168.1.10")
    page.save("ofd")
    check(page.config()["ofd"]["IpAddrServer"] == 192 + 168 * 256 + 1 * 65536 + 10 * 16777216 and not page.failed(),
          "a dotted IP reaches the register as its integer (%s)" % page.status())
    check(page.js("jQuery(%s).val()" % json.dumps(ip)) == "192.168.1.10", "the address is shown dotted after the read")
    store = page.register.store()
    for bad, member in (("192.168110", "IpAddrServer"), ("-1", "IpAddrServer"), ("70000", "PortServer")):
        page.type_into("#t-ofd input[data-member=%s]" % member, bad)
        check(page.js("jQuery('#t-ofd input[data-member=%s]').hasClass('bad')" % member),
              "%s %r is marked as wrong" % (member, bad))
        page.save("ofd")
        page.expect_failure("saving %s %r" % (member, bad))
        check(page.register.store() == store, "%s %r never reaches the register" % (member, bad))
        page.read()
    # Coded fields are lists and bit masks check boxes.
    check(page.js("jQuery('#t-ofd select[data-member=ChannelType] option').length") >= 9,
          "Канал связи is a list of its codes")
    page.tab("t-fmem")
    check(page.js("jQuery('#t-fmem [data-member=TaxationFlags] input[type=checkbox]').length") >= 6,
          "Системы налогообложения are check boxes")
    # The service refuses what its converters would drop, with words.
    answer = page.service.post("hoper_ofd_set.json", dict(page.holder, ofd={"IpAddrServer": "192.168.1.10"}))
    check(answer["result"] != 0 and answer["description"], "the service refuses a dropped value: %s" % answer)
    # Option values come from their allowed sets.
    page.tab("t-opts")
    ranged = page.js("jQuery('#t-opts input[data-kind=range]').first().closest('tr').find('td').first().text()")
    if ranged:
        sel = "#t-opts tr:has(td:first-child:contains(%s)) input[data-kind=range]" % ranged
        page.type_into(sel, "abc")
        page.save("opts")
        page.expect_failure("option %s = abc" % ranged)
        page.read()
    check(page.js("jQuery('#t-opts select[data-member=ValueStr]').length") > 0, "listed option values are offered as lists")


def line_width(page):
    """Receipt lines are limited to the register's own width (the emulator prints 48)."""
    page.tab("t-hdrs")
    widths = page.js("jQuery('#t-hdrs input[data-member=Str]').map(function () {"
                     " return this.getAttribute('maxlength'); }).get()")
    check(len(widths) > 0 and all(w == "48" for w in widths), "receipt lines are limited to 48 (%s)" % widths[:3])
    note = page.js("jQuery('#line-note').text()")
    check("48" in note, "the register's line width is named on the tab (%s)" % note)
    first = "#t-hdrs input[data-member=Str]:first"
    page.type_into(first, "Ж" * 48)
    check(not page.js("jQuery(%s).hasClass('bad')" % json.dumps(first)), "a line of 48 characters is accepted")
    page.type_into(first, "Ж" * 49)
    check(page.js("jQuery(%s).hasClass('bad')" % json.dumps(first)), "a line of 49 characters is marked as too long")
    page.read()


def users_and_agents(page):
    page.tab("t-users")
    count = len(page.config()["usrs"])
    page.click("#t-users button:contains('Добавить кассира')")
    row = "#t-users tr[data-user=%d]" % (count + 1)
    check(page.js("jQuery('%s input[data-member=Post]').val()" % row) == "КАССИР"
          and page.js("jQuery('%s input[data-member=Passw]').val()" % row) == "",
          "a new user row is a blank cashier")
    check("Успешное" not in page.status(), "adding a user does not claim success before a save")
    store = page.register.store()
    page.save("users")
    page.expect_failure("saving a new cashier without a password", "пароль")
    check(page.register.store() == store, "a cashier without a password never reaches the register")
    page.type_into(row + " input[data-member=Passw]", "77")
    page.save("users")
    users = page.config()["usrs"]
    new = users[-1] if len(users) == count + 1 else {}
    check(new.get("Type") == 1 and new.get("Post") == "КАССИР" and new.get("Passw") == "77" and new.get("Flags") == 195,
          "the new cashier reaches the register (%s)" % new)
    page.click("%s button:contains('Удалить')" % row)
    page.save("users")
    check(len(page.config()["usrs"]) == count, "a deleted user leaves the register")
    page.tab("t-agents")
    agents = len(page.config()["agents"])
    page.click("#t-agents button:contains('Добавить агента')")
    page.save("agents")
    check(len(page.config()["agents"]) == agents + 1, "an added agent reaches the register")
    page.click("#t-agents fieldset.record:last button:contains('Удалить запись')")
    page.save("agents")
    check(len(page.config()["agents"]) == agents, "a deleted agent leaves the register")


def labels_in_words(page):
    """Every field of every register tab has a Russian label and a short help."""
    raw = page.js("jQuery('td.name').map(function () { return jQuery(this).contents().first().text(); }).get()"
                  ".filter(function (t) { return /^[A-Za-z_0-9]+$/.test(t); })")
    check(raw == [], "every field has a Russian label (raw: %s)" % sorted(set(raw)))
    bare = page.js("jQuery('td.name').filter(function () { return !jQuery(this).find('.help').length; })"
                   ".map(function () { return jQuery(this).text(); }).get()")
    check(bare == [], "every field has a short help (without: %s)" % sorted(set(bare)))


def secrets_masked(page):
    secrets = page.js(
        "jQuery('input[data-member]').filter(function () { return %s.indexOf(jQuery(this).attr('data-member')) >= 0; })"
        ".map(function () { return jQuery(this).attr('data-member') + ':' + this.type; }).get()"
        % json.dumps(list(SECRET_MEMBERS)))
    check(len(secrets) > 0 and all(s.endswith(":password") for s in secrets),
          "secret inputs are masked: %s" % sorted(set(secrets)))
    cfg = page.config()
    box = page.js("jQuery('#cfg-all').val()")
    clear = [u["Passw"] for u in cfg["usrs"] if u["Passw"]]
    check(MASK in box and not any('"Passw": "%s"' % p in box for p in clear), "the ККТ box masks the passwords")
    page.run("jQuery('#show-secrets').prop('checked', true).trigger('change');")
    check('"Passw": "%s"' % clear[0] in page.js("jQuery('#cfg-all').val()")
          and page.js("jQuery('input[data-member=Passw]').first().attr('type')") == "text",
          "the passwords are shown on demand")
    page.run("jQuery('#show-secrets').prop('checked', false).trigger('change');")


def settings_tab(page, folder):
    page.tab("t-settings")
    page.click("#b-gui-get")
    check(page.js("jQuery('#cfg-gui').val()") == "", "Показать with nothing imported leaves the editor empty")
    page.expect_failure("Показать with nothing imported", "не загружена")
    check("Освободить" not in page.status(), "Показать names no register way out")
    page.run("jQuery('#cfg-gui').val('');")
    page.click("#b-export")
    page.expect_failure("Экспорт with an empty editor")
    page.run("jQuery('#cfg-gui').val('{\"verProto\": 655360, \"usrs\": []}');")
    page.click("#b-export")
    page.expect_failure("Экспорт of a partial configuration", "нет разделов")
    junk = os.path.join(folder, "notes.txt")
    with open(junk, "w") as f:
        f.write("not a configuration\n")
    page.set_files("#f-importcfg input[type=file]", junk)
    page.run("jQuery('#f-importcfg').submit();")
    page.b.idle()
    page.expect_failure("importing a non-configuration file")
    page.click("#b-new12")
    gui = page.js("jQuery('#cfg-gui').val()")
    check('"usrs"' in gui and MASK in gui and '"Passw": "30"' not in gui,
          "a new configuration is shown with its passwords masked")
    page.click("#b-gui-set")
    check(not page.failed(), "the masked editor is accepted back (%s)" % page.status())
    page.click("#b-app-get")
    web = page.js("jQuery('#app-web').val()")
    for bad in ("", "99999", "8O8O"):
        page.run("jQuery('#app-web').val(%s);" % json.dumps(bad))
        page.click("#b-app-set")
        page.expect_failure("service port %r" % bad, "от 1 до 65535")
    check(page.service.get("settings_app_get.json")["app_cfg"]["web_iface_port"] == int(web),
          "refused service ports leave the saved one")
    page.run("jQuery('#app-web').val(%s);" % json.dumps(web))
    page.click("#b-app-set")
    check(not page.failed(), "the service settings save as read")


def commands_tab(page, folder, register):
    page.click("#b-cmd")  # OpenSession is the first command
    opens = [json.loads(r["body"]) for r in page.b.posts()
             if r["url"].endswith("/api.json") and r["body"] and "OpenSession" in r["body"]]
    check(len(opens) == 1, "t-cmds: one OpenSession request")
    if opens:
        req = opens[0]
        wanted = {"sessionKey", "userNumber", "portName", "baudRate", "serialNumber", "model", "debug", "logPath"}
        check(wanted <= set(req) and "port" not in req and req["portName"] == register.path
              and req["sessionKey"] is None, "t-cmds: OpenSession carries %s" % sorted(req))
    page.run("jQuery('#cmd-name').val('GetDriverInfo'); jQuery('#b-cmd').click();")
    junk = os.path.join(folder, "firmware.bin")
    with open(junk, "wb") as f:
        f.write(b"not a firmware image" * 8)
    page.set_files("#f-update input[type=file]", junk)
    page.run("jQuery('#f-update').submit();")
    page.b.idle()
    progress = page.js("jQuery('#progress').text()")
    check(progress.startswith("Ошибка"), "t-cmds: a refused firmware file is shown as a failure (%s)" % progress)
    page.expect_failure("a refused firmware file")
    check("Освободить" not in page.status(), "a refused file does not send the administrator to release the register")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tilvard", required=True)
    ap.add_argument("--register", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="tv_web_")
    register = service = browser = None
    try:
        register = Register(args.register)
        service = Service(args.tilvard, folder)
        browser = Browser(folder)
        holder = {"model": "245K", "port": register.path, "baudrate": 115200, "sn": "", "debug": False}
        page = Page(browser, service, register, holder, args.out)

        browser.send("Page.navigate", url="http://127.0.0.1:%d/" % service.web)
        wait_for(lambda: browser.js("document.readyState === 'complete' && !!window.jQuery"), 30, "the page")
        browser.idle()
        # Confirmations are answered yes and counted.
        page.run("window.confirms = []; window.confirm = function (m) { window.confirms.push(m); return true; };")
        check(browser.js("document.getElementById('logo').naturalWidth > 0"), "the logo is shown on open")
        ports = browser.js("jQuery('#port-list option').map(function () { return this.value; }).get()")
        present = [p for p in ("/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0") if os.path.exists(p)]
        check(all(p in ports for p in present), "the port list offers the serial devices present %s" % present)

        settings_tab(page, folder)
        page.tab("t-kkt")
        page.run("jQuery('#h-port').val(%s).trigger('change'); jQuery('#b-hoper').click();" % json.dumps(register.path))
        check(browser.js("jQuery('#holders tr.sel').length") == 1, "t-kkt: the selected register's row is highlighted")
        check(browser.js("jQuery('#b-cfg-set').is(':disabled')"), "t-kkt: whole write disabled before a read")
        page.read()
        whole = whole_box(page)
        check(whole.get("usrs") is not None and whole.get("sales") is not None,
              "t-kkt: the whole configuration of the newest format is read")
        store = register.store()
        page.click("#b-cfg-set")
        check(register.store() == store and not page.failed(),
              "t-kkt: whole configuration saved unchanged (secrets masked in the box) leaves the store as it was")
        browser.screenshot(os.path.join(args.out, "t-kkt.png"))

        for tab, routes in SECTION_TABS:
            show_tab(page, tab)
            for route in routes:
                group_row(page, tab, route)
        secrets_masked(page)
        labels_in_words(page)

        # A tab change with unsaved edits asks first.
        page.tab("t-net")
        page.type_into("#t-net input[data-member=ApnStr]", "internet.test")
        asked = browser.js("window.confirms.length")
        page.tab("t-ofd")
        check(browser.js("window.confirms.length") == asked + 1, "a tab change with unsaved edits warns")
        page.read()

        checked_inputs(page)
        line_width(page)
        users_and_agents(page)
        data_loss_sequences(page, folder)

        show_tab(page, "t-settings")
        show_tab(page, "t-cmds")
        commands_tab(page, folder, register)

        # ККТ: a select that fails keeps the register list and names the way out.
        page.tab("t-kkt")
        rows = browser.js("jQuery('#holders tbody tr').length")
        page.run("jQuery('#h-port').val('/dev/tv-no-such-port'); jQuery('#b-hoper').click();")
        check(rows > 0 and browser.js("jQuery('#holders tbody tr').length") == rows,
              "t-kkt: a failed select keeps the register list")
        page.expect_failure("a failed select", "Освободить ККТ")

        posts = browser.posts()
        bad = [(r["url"], r["status"]) for r in posts if r["status"] != 200]
        check(len(posts) > 0 and not bad, "every POST of the page answers 200 (%d posts; others: %s)" % (len(posts), bad))

        # A GET that fails once the service is gone is reported.
        service.stop()
        service = None
        page.click("#b-hgets")
        page.expect_failure("a failed GET with the service stopped", "Нет связи со службой")
    except Exception as e:  # a broken run is a failure, never a skip
        check(False, "run aborted: %s" % e)
    finally:
        for part in (browser, service, register):
            if part:
                try:
                    part.stop()
                except Exception as e:
                    print("note: stop failed: %s" % e)
        shutil.rmtree(folder, ignore_errors=True)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
