#!/usr/bin/env python3
"""tarvix-dbserver end to end: the distributor's --init at a terminal, logins over TCP,
the gate before login, the 33rd connection, a busy port, SIGTERM, and the server killed
mid-transaction and restarted.  Usage: server_e2e.py BIN_DIR WORK_DIR"""
import os, pty, select, signal, socket, struct, subprocess, sys, time, shutil

BIN, WORK = sys.argv[1], sys.argv[2]
DB, SRV = os.path.join(BIN, "tarvix-db"), os.path.join(BIN, "tarvix-dbserver")
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def run(args, stdin=None, env=None):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run(args, input=stdin, capture_output=True, text=True, env=e, timeout=60)


def packet(cmd, body=b""):
    return struct.pack("<IH", 6 + len(body), cmd) + body


def text(s):
    return s.encode("cp1251") + b"\0"


def recv_packet(sock, timeout=5):
    sock.settimeout(timeout)
    data = b""
    while len(data) < 4 or len(data) < struct.unpack("<I", data[:4])[0]:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    return data


def start_server(port, extra=()):
    p = subprocess.Popen([SRV, "--dir", WORK, "--listen", "127.0.0.1", "--port", str(port), *extra],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        line = p.stdout.readline()
        if line.startswith("listening"):
            return p
        if p.poll() is not None:
            break
    raise SystemExit("server did not start: " + p.stderr.read())


# The service password, then the base made by the distributor at a terminal.
r = run([DB, "--dir", WORK, "users", "service", "--password-stdin"], stdin="секрет\n")
check(r.returncode == 0, "users service sets the service password")
pid, fd = pty.fork()
if pid == 0:
    os.execv(SRV, [SRV, "--dir", WORK, "--init"])
out = b""
answered = 0
deadline = time.time() + 30
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.5)
    if not ready:
        continue
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
    if answered == 0 and "имя".encode() in out:
        os.write(fd, b"DIS\n")
        answered = 1
    elif answered == 1 and out.count("Пароль".encode()) >= 1 and out.rstrip().endswith(b":"):
        os.write(fd, "секрет\n".encode())
        answered = 2
_, status = os.waitpid(pid, 0)
check(os.waitstatus_to_exitcode(status) == 0 and b"base ready" in out, "--init makes the base after the distributor login")
check(os.path.exists(os.path.join(WORK, "BASE.BD")), "BASE.BD exists")
check("секрет" not in out.decode(errors="replace"), "the password is not echoed")

port = free_port()
srv = start_server(port)
r = run([DB, "--server", f"127.0.0.1:{port}", "--user", "SYS", "ping"], env={"TARVIX_PASSWORD": "секрет"})
check(r.returncode == 0 and r.stdout.startswith("session\t"), "SYS pings with the service password")
r = run([DB, "--server", f"127.0.0.1:{port}", "--user", "SYS", "ping"], env={"TARVIX_PASSWORD": "wrong"})
check(r.returncode == 1, "a wrong password exits 1")

# A read before login: 6 bytes, status 22.
s = socket.create_connection(("127.0.0.1", port))
s.sendall(packet(17, struct.pack("<IIB", 1, 1, 0)))
reply = recv_packet(s)
check(len(reply) == 6 and struct.unpack("<H", reply[4:6])[0] == 22, "command 17 before login gets 6 bytes, status 22")
s.close()

# 32 connections take every slot; the 33rd gets 26 to its first request.
socks = []
for i in range(32):
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(packet(0))
    recv_packet(c)
    socks.append(c)
extra = socket.create_connection(("127.0.0.1", port))
extra.sendall(packet(0))
reply = recv_packet(extra)
check(len(reply) >= 6 and struct.unpack("<H", reply[4:6])[0] == 26, "the 33rd connection gets 26")
for c in socks + [extra]:
    c.close()
time.sleep(0.3)

# A second server on the same port refuses to start.
r = subprocess.run([SRV, "--dir", WORK, "--listen", "127.0.0.1", "--port", str(port)], capture_output=True, text=True,
                   timeout=30)
check(r.returncode == 1, "a busy port (or base) exits 1")

# SIGTERM: kind 11 to the logged-in session, exit 0, the base sound.
s = socket.create_connection(("127.0.0.1", port))
s.sendall(packet(1, text("SYS") + struct.pack("<I", 0) + text("СЕКРЕТ")))
check(struct.unpack("<H", recv_packet(s)[4:6])[0] == 0, "a raw login with the service password")
srv.send_signal(signal.SIGTERM)
note = recv_packet(s)
check(len(note) >= 8 and struct.unpack("<HH", note[4:8]) == (1, 11), "SIGTERM sends kind 11")
check(srv.wait(timeout=20) == 0, "SIGTERM exits 0")
r = run([DB, "--dir", WORK, "--server-base", "verify"])
check(r.returncode == 0, "the base verifies after SIGTERM")

# The users table of a stopped server's base, then a login with what was written there.
r = run([DB, "--dir", WORK, "--server-base", "users", "add", "МАСТЕР", "--password-stdin"], stdin="ключ\n")
check(r.returncode == 0, "users add on the server's base")
r = run([DB, "--dir", WORK, "--server-base", "users", "list"])
check(r.returncode == 0 and "МАСТЕР" in r.stdout, "users list on the server's base shows the new user")
check(not os.path.exists(os.path.join(WORK, "LBASE.BD")), "no workstation base is made in a server's folder")

# A client that dies inside a transaction takes the server down in order (exit 1).
srv = start_server(port)
r = run([DB, "--server", f"127.0.0.1:{port}", "--user", "МАСТЕР", "ping"], env={"TARVIX_PASSWORD": "ключ"})
check(r.returncode == 0, "the user added on the stopped server's base logs in")
r = run([DB, "--dir", WORK, "--server-base", "users", "list"])
check(r.returncode != 0, "the base of a running server is refused to the tool")
s = socket.create_connection(("127.0.0.1", port))
s.sendall(packet(1, text("SYS") + struct.pack("<I", 0) + text("СЕКРЕТ")))
recv_packet(s)
s.sendall(packet(23, b"\x01"))
recv_packet(s)
s.close()
check(srv.wait(timeout=20) == 1, "a transaction left open ends the server with exit code 1")
r = run([DB, "--dir", WORK, "--server-base", "verify"])
check(r.returncode in (0, 1), "verify answers after the orderly shutdown")

# kill -9 in the middle of a transaction; the next start verifies or rolls back and says so.
srv = start_server(port)
s = socket.create_connection(("127.0.0.1", port))
s.sendall(packet(1, text("SYS") + struct.pack("<I", 0) + text("СЕКРЕТ")))
recv_packet(s)
s.sendall(packet(23, b"\x01"))
recv_packet(s)
srv.kill()
srv.wait()
r = run([DB, "--dir", WORK, "--server-base", "verify"])
check(r.returncode in (0, 1) and (r.stdout + r.stderr) != "", "verify answers after kill -9")
srv = start_server(port)
log = open(os.path.join(WORK, "tarvix-dbserver.log"), encoding="utf-8", errors="replace").read()
kept = [n for n in os.listdir(WORK) if n.endswith(".damaged")]
check("Using backup copy" in log or r.returncode == 0, "the restart rolled back to the backup (or the base was sound)")
check(r.returncode == 0 or kept, "a damaged base is kept beside the restored one")
r = run([DB, "--server", f"127.0.0.1:{port}", "--user", "SYS", "ping"], env={"TARVIX_PASSWORD": "секрет"})
check(r.returncode == 0, "the restarted server serves")
srv.send_signal(signal.SIGTERM)
srv.wait(timeout=20)
sys.exit(1 if failures else 0)
