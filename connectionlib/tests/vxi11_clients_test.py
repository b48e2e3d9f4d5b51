"""SCPI over VXI-11 through real clients: pyvisa with the pyvisa-py backend,
its VXI-11 core client for the single procedures, and lxi-tools, against the
connection test server on loopback. Run inside run_with_portmapper.sh."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import pyvisa
from pyvisa_py.protocols import rpc, vxi11

import connection_test_support as support
from connection_test_support import eventually, patience

IDN = '"VELTRANE,KSM-7100,TEST,1.20"'
END = 0x08
TERMCHAR_SET = 0x80
REQCNT, REASON_END = 1, 4


def has_ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


class Vxi11ClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = support.TestServer(["--vxi11"])
        cls.manager = pyvisa.ResourceManager("@py")
        # The server registers on its own thread.
        assert eventually(cls.registered)

    @classmethod
    def registered(cls):
        try:
            vxi11.CoreClient("127.0.0.1").close()
            return True
        except Exception:
            return False

    @classmethod
    def tearDownClass(cls):
        cls.manager.close()
        cls.server.stop()

    def instrument(self, **options):
        instrument = self.manager.open_resource("TCPIP::127.0.0.1::INSTR", timeout=int(patience(30) * 1000), **options)
        self.addCleanup(instrument.close)
        return instrument

    def core(self):
        client = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(client.close)
        error, link, abort_port, max_size = client.create_link(0, False, 0, "inst0")
        self.assertEqual((error, abort_port, max_size), (0, 0, 8192))
        return client, link

    def write(self, client, link, data, flags=END):
        return client.device_write(link, int(patience(10) * 1000), 0, flags, data)

    def read(self, client, link, size=100000, flags=0, term_char=0, timeout=None):
        timeout = int(patience(10) * 1000) if timeout is None else timeout
        return client.device_read(link, size, timeout, 0, flags, term_char)

    def test_conversation_through_pyvisa(self):
        instrument = self.instrument()
        self.assertEqual(instrument.query("*IDN?"), IDN)
        self.assertEqual(instrument.query("*IDN?;:ECHO? 'two'"), IDN + ';"two"')
        long_text = "e" * 20000  # more than one device_write
        self.assertEqual(instrument.query(":ECHO? '%s'" % long_text), '"%s"' % long_text)
        self.assertEqual(instrument.query(":DATA? 300000"), '"%s"' % ("x" * 300000))
        other = self.instrument()
        instrument.write(":FAIL")
        self.assertEqual(other.query(":SYST:ERR?"), '0,"No Error"')
        self.assertEqual(instrument.query(":SYST:ERR?"), '3000,"Test failure"')

    def test_conversation_through_lxi(self):
        lxi = subprocess.run(["lxi", "scpi", "-a", "127.0.0.1", "-t", str(int(patience(30))), "*IDN?"],
                             capture_output=True, text=True, timeout=patience(60))
        self.assertEqual(lxi.returncode, 0, lxi.stderr)
        self.assertEqual(lxi.stdout.strip(), IDN)

    def test_clear_after_a_time_out_drops_the_stale_answer(self):
        instrument = self.instrument()
        instrument.timeout = 300
        instrument.write(":SLEep 1000;:ECHO? 'stale'")
        with self.assertRaises(pyvisa.VisaIOError):
            instrument.read()
        instrument.clear()
        instrument.timeout = 10000
        self.assertEqual(instrument.query(":ECHO? 'fresh'"), '"fresh"')

    def test_create_link_checks_name_and_lock(self):
        client = vxi11.CoreClient("127.0.0.1")
        self.addCleanup(client.close)
        for name in ("INST0", "Inst0"):
            error, link, _, _ = client.create_link(0, False, 0, name)
            self.assertEqual(error, 0)
            self.assertEqual(client.destroy_link(link), 0)
        for name in ("inst1", "inst", "inst00", ""):
            self.assertEqual(client.create_link(0, False, 0, name)[:2], (3, 0), name)
        self.assertEqual(client.create_link(0, True, 0, "inst0")[0], 9)

    def test_reads_by_request_size_and_termination_character(self):
        client, link = self.core()
        self.write(client, link, b"*IDN?\n", flags=0)
        self.assertEqual(self.read(client, link, 1000, TERMCHAR_SET, 10), (0, REASON_END, IDN.encode() + b"\n"))
        self.write(client, link, b"*IDN?\n", flags=0)
        pieces = []
        while True:
            error, reason, data = self.read(client, link, 10)
            self.assertEqual(error, 0)
            self.assertLessEqual(len(data), 10)
            pieces.append(data)
            if reason == REASON_END:
                break
            self.assertEqual(reason, REQCNT)
        self.assertEqual(b"".join(pieces), IDN.encode())
        self.assertEqual(self.read(client, link, 0), (0, REQCNT, b""))
        self.write(client, link, b":ECHO? 'abcdefgh'")
        self.assertEqual(self.read(client, link, 10, TERMCHAR_SET, 10), (0, REQCNT, b'"abcdefgh"'))
        self.assertEqual(self.read(client, link, 10, TERMCHAR_SET, 10), (0, REASON_END, b"\n"))
        # Nothing outstanding: the time-out's error 15 with empty data.
        self.assertEqual(self.read(client, link, 100, timeout=100), (15, 0, b""))

    def test_end_flag_ends_a_message(self):
        client, link = self.core()
        self.assertEqual(self.write(client, link, b"*IDN?"), (0, 5))
        self.assertEqual(self.read(client, link), (0, REASON_END, IDN.encode()))
        # A line end and END make one message, not two.
        self.write(client, link, b"*IDN?\r\n")
        self.assertEqual(self.read(client, link), (0, REASON_END, IDN.encode()))
        self.write(client, link, b":SYST:ERR:COUN?")
        self.assertEqual(self.read(client, link), (0, REASON_END, b"0"))
        # END inside a block that is not complete: a syntax error.
        self.write(client, link, b":ECHO? #15ab")
        self.assertEqual(self.read(client, link), (0, REASON_END, b""))
        self.write(client, link, b":SYST:ERR:COUN?")
        self.assertEqual(self.read(client, link), (0, REASON_END, b"1"))

    def test_write_sizes(self):
        client, link = self.core()
        self.assertEqual(self.write(client, link, b" " * 8192, flags=0), (0, 8192))
        self.assertEqual(self.write(client, link, b" " * 8193, flags=0), (5, 0))
        with self.assertRaises(rpc.RPCError):
            self.write(client, link, b" " * 70000)

    def test_procedures_with_fixed_answers(self):
        client, link = self.core()
        self.assertEqual(client.device_read_stb(link, 0, 0, 1000), (0, 0))
        self.assertEqual(client.device_trigger(link, 0, 0, 1000), 0)
        self.assertEqual(client.device_remote(link, 0, 0, 1000), 0)
        self.assertEqual(client.device_local(link, 0, 0, 1000), 0)
        self.assertEqual(client.device_enable_srq(link, True, b"handle"), 0)
        self.assertEqual(client.device_lock(link, 0, 0), 8)
        self.assertEqual(client.device_unlock(link), 8)
        self.assertEqual(client.device_docmd(link, 0, 0, 0, 0x20000, False, 0, b"")[0], 8)
        self.assertEqual(client.make_call(25, (0, 0, 0, 1, 0), client.packer.pack_device_remote_func_parms,
                                          client.unpacker.unpack_device_error), 8)
        self.assertEqual(client.destroy_intr_chan(), 6)
        with self.assertRaises(rpc.RPCError):
            client.make_call(21, None, None, None)
        self.assertEqual(client.destroy_link(link), 0)
        self.assertEqual(client.destroy_link(link), 4)
        self.assertEqual(client.device_read_stb(link, 0, 0, 1000)[0], 4)
        self.assertEqual(client.device_clear(link, 0, 0, 1000), 4)

    def test_links_go_with_their_closed_connection(self):
        counter = self.instrument()
        before = int(counter.query(":SOURces?"))
        client = vxi11.CoreClient("127.0.0.1")
        for _ in range(3):
            self.assertEqual(client.create_link(0, False, 0, "inst0")[0], 0)
        self.assertEqual(int(counter.query(":SOURces?")), before + 3)
        client.close()  # no destroy_link
        self.assertTrue(eventually(lambda: int(counter.query(":SOURces?")) == before))


class NoPortmapperTest(unittest.TestCase):
    def test_without_portmapper_the_server_ends_with_status_one(self):
        portmapper = int(os.environ["RPCBIND_PID"])
        os.kill(portmapper, signal.SIGTERM)
        # Gone once it has ended (a zombie until the namespace's shell collects it).
        self.assertTrue(eventually(lambda: has_ended(portmapper)))
        # The registration may fail before the server has said "ready", so
        # the server is run to its end here rather than waited for.
        directory = tempfile.mkdtemp(prefix="ksm7100-connections-")
        server = subprocess.Popen([support.SERVER, "--vxi11"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, env=dict(os.environ, KSM7100_SIMULATION=directory))
        try:
            # Its standard input stays open: the server ends by itself.
            self.assertEqual(support.stop_process(server, ask=lambda: None, seconds=support.START_WAIT_S), 1)
            self.assertEqual(server.stderr.read(), "unable to register (DEVICE_ASYNC, DEVICE_ASYNC_VERSION, udp).")
        finally:
            support.stop_process(server, server.stdin.close)
            server.stdin.close()
            server.stderr.close()
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    support.main()
