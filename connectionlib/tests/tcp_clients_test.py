"""SCPI over TCP through real clients: pyvisa with the pyvisa-py backend and
lxi-tools in raw mode, against the connection test server on loopback."""
import ctypes
import os
import select
import socket
import subprocess
import threading
import time
import unittest

import pyvisa

import connection_test_support as support

IDN = '"VELTRANE,KSM-7100,TEST,1.20"'


class Client(socket.socket):
    pass


def raw_client(port, receive_buffer=None):
    client = Client()
    client.settimeout(support.patience(30))
    if receive_buffer:
        # Before connecting, so that the window the server sees is small from the start.
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    client.connect(("127.0.0.1", port))
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return client


def server_cannot_send(server_pid, client):
    """True while the server's end of the client's connection has no room for more
    to send: what it writes next waits for the client to read. The server's socket
    is found by its inode (/proc/net/tcp) among the server's descriptors and polled
    through a copy of it (pidfd_getfd)."""
    server_port, client_port = client.getpeername()[1], client.getsockname()[1]
    inode = None
    with open("/proc/net/tcp") as table:
        for row in list(table)[1:]:
            fields = row.split()
            if (int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)) == (server_port, client_port):
                inode = fields[9]
    descriptors = "/proc/%d/fd" % server_pid
    ends = [int(fd) for fd in os.listdir(descriptors) if inode and _link(os.path.join(descriptors, fd)) ==
            "socket:[%s]" % inode]
    if not ends:
        return False
    pidfd = os.pidfd_open(server_pid)
    try:
        copy = ctypes.CDLL(None, use_errno=True).syscall(438, pidfd, ends[0], 0)  # pidfd_getfd
        if copy < 0:
            return False
        try:
            poller = select.poll()
            poller.register(copy, select.POLLOUT)
            return not poller.poll(0)
        finally:
            os.close(copy)
    finally:
        os.close(pidfd)


def _link(path):
    try:
        return os.readlink(path)
    except OSError:
        return None


def read_line(client):
    if not hasattr(client, "reader"):
        client.reader = client.makefile("rb")
    return client.reader.readline().decode()


class TcpClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.TestServer(["--tcp", "0"])
        cls.port = cls.server.tcp_port
        cls.manager = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.manager.close()
        cls.server.stop()

    def instrument(self):
        instrument = self.manager.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % self.port, read_termination="\n",
                                                timeout=int(support.patience(30) * 1000))
        self.addCleanup(instrument.close)
        return instrument

    def test_identification_through_pyvisa_and_lxi(self):
        self.assertEqual(self.instrument().query("*IDN?"), IDN)
        lxi = subprocess.run(["lxi", "scpi", "-r", "-a", "127.0.0.1", "-p", str(self.port),
                              "-t", str(int(support.patience(30))), "*IDN?"],
                             capture_output=True, text=True, timeout=support.patience(60))
        self.assertEqual(lxi.returncode, 0, lxi.stderr)
        self.assertEqual(lxi.stdout.strip(), IDN)

    def test_errors_are_queued_per_connection(self):
        first, second = self.instrument(), self.instrument()
        first.write(":FAIL")
        self.assertEqual(first.query(":SYST:ERR:COUN?"), "1")
        self.assertEqual(second.query(":SYST:ERR?"), '0,"No Error"')
        self.assertEqual(first.query(":SYST:ERR?"), '3000,"Test failure"')

    def test_several_commands_per_line_and_every_line_end(self):
        for termination in ("\r\n", "\n", "\r"):
            instrument = self.instrument()
            instrument.write_termination = termination
            self.assertEqual(instrument.query("*IDN?;:ECHO? 'two';:ECHO? \"three\""), IDN + ';"two";"three"')
            self.assertEqual(instrument.query(":SYST:ERR:COUN?"), "0")

    def test_many_clients_at_once(self):
        failures = []

        def client(index):
            instrument = self.instrument()
            for query in range(40):
                text = "%d-%d" % (index, query)
                answer = instrument.query(":ECHO? '%s'" % text)
                if answer != '"%s"' % text:
                    failures.append(answer)

        threads = [threading.Thread(target=client, args=(i,)) for i in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])

    def test_client_leaving_mid_transaction_harms_no_one(self):
        stayer = self.instrument()
        leaver = raw_client(self.port)
        leaver.sendall(b":SLEep 300;:DATA? 200000;*IDN?\n")
        leaver.close()
        self.assertEqual(stayer.query(":ECHO? 'after'"), '"after"')
        self.assertEqual(self.instrument().query("*IDN?"), IDN)

    def test_slow_reader_gets_every_answer_in_order(self):
        # A small receive window, and answers (10 MB) beyond what the kernel lets the
        # server's socket buffer (4 MB at most by default): the server has to wait.
        client = raw_client(self.port, receive_buffer=4096)
        self.addCleanup(client.close)
        client.sendall(b"".join(b":DATA? 100000;:ECHO? '%d'\n" % i for i in range(100)))
        self.assertTrue(support.eventually(lambda: server_cannot_send(self.server.process.pid, client)))
        for i in range(100):
            self.assertEqual(read_line(client), '"%s";"%d"\n' % ("x" * 100000, i))

    def test_large_response(self):
        self.assertEqual(self.instrument().query(":DATA? 2000000"), '"%s"' % ("x" * 2000000))


@unittest.skipIf(os.environ.get("KSM7100_SANITIZED"),
                 "UBSan's vptr check stops inside Boost.Asio when a new io_service gets no descriptors")
class TcpAcceptErrorTest(unittest.TestCase):
    def test_running_out_of_descriptors_pauses_accepting_only_until_they_are_back(self):
        with support.TestServer(["--tcp", "0"], open_files=48) as server:
            clients = [raw_client(server.tcp_port) for _ in range(40)]
            for client in clients:
                client.sendall(b"*IDN?\n")
            # The served ones answer at once; the others wait for descriptors that come
            # back only when clients leave. One deadline for them all.
            served = 0
            deadline = time.monotonic() + 5
            for client in clients:
                client.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    served += read_line(client) == IDN + "\n"
                except (socket.timeout, ConnectionResetError):
                    pass
            self.assertGreater(served, 0)
            self.assertLess(served, len(clients))
            for client in clients:
                client.reader.close()
                client.close()
            late = raw_client(server.tcp_port)
            late.sendall(b"*IDN?\n")
            self.assertEqual(read_line(late), IDN + "\n")
            late.close()


if __name__ == "__main__":
    support.main()
