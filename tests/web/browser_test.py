#!/usr/bin/env python3
"""The settings page in headless Chromium against the real tilvard and a Vcom
register (tv-web-register) on a pseudo-terminal.

One table over the fourteen tabs: each register tab shows the register's
values, writes them back unchanged without changing the register's store, and
carries one edited field to the register and nothing else. Every POST the page
makes answers 200; secret inputs are masked; "OpenSession" carries its members.
Screenshots of every tab go to --out. Chromium missing is a failure."""

import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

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
                "--window-size=1400,1000", "about:blank"]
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
                "   jQuery.active === 0 ? done(true) : poll(); }, 150);"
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
SECRET_MEMBERS = ("Passw", "PasswStr", "Token", "SecretKey", "OfflinePassword", "Certs")


def read_config(service, holder):
    doc = service.post("hoper_cfg_get.json", holder)
    doc.pop("result", None)
    doc.pop("description", None)
    return doc


def show_tab(browser, tab, out):
    browser.js("jQuery('a[href=\"#%s\"]').click(), true" % tab)
    browser.idle()
    browser.screenshot(os.path.join(out, tab + ".png"))


def group_row(browser, service, register, holder, tab, route):
    group = "#%s fieldset.group[data-route=%s]" % (tab, route)
    before_doc = read_config(service, holder)
    inputs = browser.js("jQuery('%s .group-body [data-member]').length" % group)
    why = browser.js("jQuery('%s .why').text()" % group)
    if why:
        check(False, "%s/%s: the form is not offered: %s" % (tab, route, why))
        return
    text = browser.js("jQuery('%s .group-body').text()" % group)
    check("{}" not in text, "%s/%s: read shows values, never {}" % (tab, route))
    # Save unchanged: the register's whole store stays byte for byte.
    store = register.store()
    browser.js("jQuery('%s button:contains(\"Записать в ККТ\")').click(), true" % group)
    browser.idle()
    check(register.store() == store, "%s/%s: save unchanged leaves the store as it was" % (tab, route))
    if inputs == 0:
        print("note %s/%s: the register's section has no member to edit" % (tab, route), flush=True)
        return
    # One edited field reaches the register and nothing else changes.
    edited = browser.js(
        "(function () { var all = jQuery('%s .group-body input[data-member]').not(':disabled');"
        " var i = all.filter('[type=text],[type=number]').first();"
        " if (!i.length) i = all.filter('[type=password]').first();"
        " if (!i.length) return null;"
        " var t = i.attr('type');"
        " i.val(t === 'number' ? String(Number(i.val()) + 1) : t === 'password' ? 'dGVzdA==' : i.val() + '7')"
        ".trigger('change');"
        " return i.attr('data-member'); })()" % (group,))
    if edited is None:
        print("note %s/%s: no text or number field to edit" % (tab, route), flush=True)
        return
    browser.js("jQuery('%s button:contains(\"Записать в ККТ\")').click(), true" % group)
    browser.idle()
    after_doc = read_config(service, holder)
    changed = diff_paths(before_doc, after_doc)
    check(len(changed) == 1 and changed[0].endswith("/" + edited),
          "%s/%s: edited %s reaches the register alone (changed: %s)" % (tab, route, edited, changed))
    # The page reads the new state before the next row.
    browser.js("jQuery('#b-cfg-get').click(), true")
    browser.idle()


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

        browser.send("Page.navigate", url="http://127.0.0.1:%d/" % service.web)
        wait_for(lambda: browser.js("document.readyState === 'complete' && !!window.jQuery"), 30, "the page")
        browser.idle()
        check(browser.js("document.getElementById('logo').naturalWidth > 0"), "the logo is shown on open")

        # ККТ: select the register and read its whole configuration.
        browser.js("jQuery('#h-port').val(%s).trigger('change'), true" % json.dumps(register.path))
        browser.js("jQuery('#b-hoper').click(), true")
        browser.idle()
        check(browser.js("jQuery('#holders tr.sel').length") == 1, "t-kkt: the selected register's row is highlighted")
        check(browser.js("jQuery('#b-cfg-set').is(':disabled')"), "t-kkt: whole write disabled before a read")
        browser.js("jQuery('#b-cfg-get').click(), true")
        browser.idle()
        whole = json.loads(browser.js("jQuery('#cfg-all').val()") or "{}")
        check(whole.get("usrs") is not None and whole.get("sales") is not None,
              "t-kkt: the whole configuration of the newest format is read")
        store = register.store()
        browser.js("jQuery('#b-cfg-set').click(), true")
        browser.idle()
        check(register.store() == store, "t-kkt: whole configuration saved unchanged leaves the store as it was")
        browser.screenshot(os.path.join(args.out, "t-kkt.png"))

        for tab, routes in SECTION_TABS:
            show_tab(browser, tab, args.out)
            for route in routes:
                group_row(browser, service, register, holder, tab, route)

        secrets = browser.js(
            "jQuery('input[data-member]').filter(function () { return %s.indexOf(jQuery(this).attr('data-member')) >= 0; })"
            ".map(function () { return jQuery(this).attr('data-member') + ':' + this.type; }).get()"
            % json.dumps(list(SECRET_MEMBERS)))
        check(len(secrets) > 0 and all(s.endswith(":password") for s in secrets),
              "secret inputs are masked: %s" % sorted(set(secrets)))

        # НАСТРОЙКИ: a new configuration and the service settings, saved as read.
        show_tab(browser, "t-settings", args.out)
        browser.js("jQuery('#b-new12').click(), true")
        browser.idle()
        check('"usrs"' in (browser.js("jQuery('#cfg-gui').val()") or ""), "t-settings: a new configuration is made")
        browser.js("jQuery('#b-app-set').click(), true")
        browser.idle()

        # КОМАНДЫ: "OpenSession" with the members the service reads.
        show_tab(browser, "t-cmds", args.out)
        browser.js("jQuery('#cmd-name').val('OpenSession'), jQuery('#b-cmd').click(), true")
        browser.idle()
        opens = [json.loads(r["body"]) for r in browser.posts()
                 if r["url"].endswith("/api.json") and r["body"] and "OpenSession" in r["body"]]
        check(len(opens) == 1, "t-cmds: one OpenSession request")
        if opens:
            req = opens[0]
            wanted = {"sessionKey", "userNumber", "portName", "baudRate", "serialNumber", "model", "debug", "logPath"}
            check(wanted <= set(req) and "port" not in req and req["portName"] == register.path
                  and req["sessionKey"] is None,
                  "t-cmds: OpenSession carries %s" % sorted(req))
        browser.js("jQuery('#cmd-name').val('GetDriverInfo'), jQuery('#b-cmd').click(), true")
        browser.idle()
        # A firmware file the register's service layer refuses: shown as a failure, no polling.
        junk = os.path.join(folder, "firmware.bin")
        with open(junk, "wb") as f:
            f.write(b"not a firmware image" * 8)
        root = browser.send("DOM.getDocument")["root"]["nodeId"]
        node = browser.send("DOM.querySelector", nodeId=root, selector="#f-update input[type=file]")["nodeId"]
        browser.send("DOM.setFileInputFiles", files=[junk], nodeId=node)
        browser.js("jQuery('#f-update').submit(), true")
        browser.idle()
        progress = browser.js("jQuery('#progress').text()")
        check(progress.startswith("Ошибка"), "t-cmds: a refused firmware file is shown as a failure (%s)" % progress)
        browser.screenshot(os.path.join(args.out, "t-cmds.png"))

        # ККТ: a select that fails keeps the register list.
        show_tab(browser, "t-kkt", args.out)
        rows = browser.js("jQuery('#holders tbody tr').length")
        browser.js("jQuery('#h-port').val('/dev/tv-no-such-port'), jQuery('#b-hoper').click(), true")
        browser.idle()
        check(rows > 0 and browser.js("jQuery('#holders tbody tr').length") == rows,
              "t-kkt: a failed select keeps the register list")

        posts = browser.posts()
        bad = [(r["url"], r["status"]) for r in posts if r["status"] != 200]
        check(len(posts) > 0 and not bad, "every POST of the page answers 200 (%d posts; others: %s)" % (len(posts), bad))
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
