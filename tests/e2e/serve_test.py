"""The real wuv-server binary against independent clients.

Starts the server with a fresh configuration and a self-signed certificate,
calls it over TLS with the standard Python gRPC client (identity encoding),
and runs the program's own health-check subcommand against it and against a
port where nothing listens.
"""

import argparse
import json
import contextlib
import os
import sqlite3
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import grpc

ARGS = None
VERSION = b"3.18.1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def health_request(service):
    name = service.encode()
    return b"\x0a" + bytes([len(name)]) + name


class Server:
    """A wuv-server process with a fresh configuration in a temporary folder."""

    def __init__(self, extra_args=(), extra_env=None, gdal_dir=None, directory=None):
        self.dir = directory or tempfile.TemporaryDirectory()
        folder = self.dir.name
        gdal_dir = gdal_dir or os.path.join(folder, "proj")
        subprocess.run([ARGS.make_certificate, folder], check=True)
        self.cert_path = os.path.join(folder, "cert.pem")
        with open(self.cert_path, "rb") as f:
            self.cert = f.read()
        self.port = free_port()
        config = os.path.join(folder, "config.toml")
        with open(config, "w") as f:
            f.write(
                "[server]\n"
                f'ip = "127.0.0.1"\nport = {self.port}\n'
                f'cert_path = "{self.cert_path}"\nkey_path = "{os.path.join(folder, "key.pem")}"\n'
                "[storage]\ntile_size = 64\n"
                f'data_path = "{os.path.join(folder, "storage")}"\n'
                "[database]\n"
                f'url = "sqlite://{os.path.join(folder, "wuv.db")}"\n'
                "[environment]\n"
                f'internal_gdal_path = "{gdal_dir}"\n'
            )
        env = dict(os.environ, NO_COLOR="1")
        env.pop("WUV_LOG", None)
        env.update(extra_env or {})
        self.process = subprocess.Popen(
            [ARGS.server, "--config", config, *extra_args],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=env,
        )
        self.output = []
        ready = threading.Event()

        def read_output():
            for line in self.process.stdout:
                self.output.append(line.decode(errors="replace"))
                if b"Server is now running" in line:
                    ready.set()

        threading.Thread(target=read_output, daemon=True).start()
        if not ready.wait(30):
            self.process.kill()
            raise RuntimeError("server did not start:\n" + "".join(self.output))
        creds = grpc.ssl_channel_credentials(root_certificates=self.cert)
        self.channel = grpc.secure_channel(f"localhost:{self.port}", creds)
        grpc.channel_ready_future(self.channel).result(timeout=10)

    def call(self, path, request=b""):
        return self.channel.unary_unary(path)(request, timeout=10)

    def stop(self, cleanup=True):
        self.channel.close()
        self.process.kill()
        self.process.wait()
        if cleanup:
            self.dir.cleanup()


class ServedServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.port = cls.server.port
        cls.cert_path = cls.server.cert_path

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def call(self, path, request=b""):
        return self.server.call(path, request)

    def test_start_up_unpacks_the_spatial_reference_data(self):
        folder = os.path.join(self.server.dir.name, "proj")
        self.assertTrue(os.path.isfile(os.path.join(folder, "proj.db")))
        with open(os.path.join(folder, "wuv-version.txt")) as f:
            self.assertRegex(f.read(), "^[0-9a-f]{12}")

    def test_get_version_answers_version_one_and_the_version_text(self):
        self.assertEqual(self.call("/WuvNetworkApi/get_version"), b"\x08\x01\x12\x06" + VERSION)

    def test_get_build_info_answers_the_version_and_a_twelve_digit_revision(self):
        answer = self.call("/WuvNetworkApi/get_build_info")
        self.assertTrue(answer.startswith(b"\x0a\x06" + VERSION + b"\x12\x0c"), answer)
        revision = answer[-12:].decode()
        self.assertRegex(revision, "^[0-9a-f]{12}$")

    def test_health_check_answers_serving_for_the_server_and_its_services(self):
        for service in ["", "WuvUserManagement", "WuvStableNetworkApi"]:
            self.assertEqual(self.call("/grpc.health.v1.Health/Check", health_request(service)), b"\x08\x01")

    def test_health_check_of_an_unknown_service_is_not_found(self):
        with self.assertRaises(grpc.RpcError) as failure:
            self.call("/grpc.health.v1.Health/Check", health_request("NoSuchService"))
        self.assertEqual(failure.exception.code(), grpc.StatusCode.NOT_FOUND)
        self.assertEqual(failure.exception.details(), "service not registered")

    def test_methods_without_handlers_and_unknown_paths_are_unimplemented(self):
        for path in ["/WuvFeatureApi/load_feature2", "/WuvNetworkApi/GetVersion", "/Nothing/here"]:
            with self.assertRaises(grpc.RpcError) as failure:
                self.call(path)
            self.assertEqual(failure.exception.code(), grpc.StatusCode.UNIMPLEMENTED, path)

    def test_health_check_subcommand_passes_against_the_running_server(self):
        result = subprocess.run(
            [ARGS.server, "health-check", "--url", f"https://localhost:{self.port}",
             "--tls-ca-cert", self.cert_path],
            capture_output=True, timeout=60,
        )
        lines = result.stdout.decode().splitlines()
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(len(lines), 33)
        self.assertEqual(lines[0], "Check: WuvUserManagement -> Serving")
        self.assertEqual(lines[-1], "Check: WuvStableNetworkApi -> Serving")
        self.assertEqual(result.stderr, b"")

    def test_health_check_subcommand_fails_where_nothing_listens(self):
        result = subprocess.run(
            [ARGS.server, "health-check", "--url", f"https://localhost:{free_port()}",
             "--tls-ca-cert", self.cert_path],
            capture_output=True, timeout=60,
        )
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.decode().startswith("Failed to connect: "), result.stderr)

    def test_health_check_subcommand_refuses_a_certificate_for_another_name(self):
        result = subprocess.run(
            [ARGS.server, "health-check", "--url", f"https://localhost:{self.port}",
             "--tls-ca-cert", self.cert_path, "--tls-server-name", "elsewhere.example"],
            capture_output=True, timeout=60,
        )
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.decode().startswith("Failed to connect: "), result.stderr)


class DatabaseStartUp(unittest.TestCase):
    def test_a_new_database_migrates_and_a_second_start_applies_nothing(self):
        first = Server()
        first.stop(cleanup=False)
        output = "".join(first.output)
        self.assertIn("Running database migration 1/2 `2016-01-01-000000_baseline`: OK\n", output)
        self.assertIn(
            "Running database migration 2/2 `2024-03-21-123023_relative_storage_path`: OK\n", output)
        self.assertIn("Finished executing migrations. Database is now up to date.\n", output)
        database = os.path.join(first.dir.name, "wuv.db")
        with contextlib.closing(sqlite3.connect(database)) as db:
            registered = db.execute("SELECT url, database_type FROM constrained_urls").fetchall()
        self.assertEqual(registered, [(f"sqlite://{database}", 2)])
        second = Server(directory=first.dir)
        second.stop()
        output = "".join(second.output)
        self.assertNotIn("Running database migration", output)
        self.assertIn("Finished executing migrations. Database is now up to date.\n", output)


class SharedDataDirectory(unittest.TestCase):
    def test_two_servers_starting_together_unpack_the_data_once(self):
        shared = tempfile.TemporaryDirectory()
        gdal_dir = os.path.join(shared.name, "proj")
        servers = []
        try:
            starters = [
                threading.Thread(target=lambda: servers.append(
                    Server(extra_args=["-l", "Debug"], gdal_dir=gdal_dir)))
                for _ in range(2)
            ]
            for t in starters:
                t.start()
            for t in starters:
                t.join()
            self.assertEqual(len(servers), 2)
            # Each unpacked member is logged at DEBUG as "<path> -> <bytes>".
            unpacked = [line for server in servers for line in server.output
                        if f"{os.path.join(gdal_dir, 'proj.db')} -> " in line]
            self.assertEqual(len(unpacked), 1, "".join(servers[0].output + servers[1].output)[-3000:])
        finally:
            for server in servers:
                server.stop()
            shared.cleanup()


class TraceExport(unittest.TestCase):
    def test_calls_are_exported_into_trace_files(self):
        traces = tempfile.TemporaryDirectory()
        server = Server(
            extra_args=["-l", "Info", f"-t=file://{traces.name}"],
            extra_env={"OTEL_BSP_SCHEDULE_DELAY": "100"},
        )
        try:
            server.call("/WuvNetworkApi/get_version")
            # Start-up work (migrations) is exported too, possibly in an earlier file: look
            # through every trace file until the call's spans have arrived.
            names, operations = [], set()
            for _ in range(100):
                names = sorted(n for n in os.listdir(traces.name) if n.startswith("wuv-server-"))
                operations = set()
                for name in names:
                    try:
                        with open(os.path.join(traces.name, name)) as f:
                            document = json.load(f)
                    except (OSError, ValueError):
                        continue  # still being written
                    operations |= {span["operationName"] for trace in document["data"]
                                   for span in trace["spans"]}
                if "/WuvNetworkApi/get_version" in operations:
                    break
                time.sleep(0.1)
            self.assertTrue(names, "no trace file written")
            for name in names:
                self.assertRegex(name, r"^wuv-server-[0-9]+\.json$")
            self.assertIn("/WuvNetworkApi/get_version", operations)
            self.assertIn("get_version", operations)
        finally:
            server.stop()
            traces.cleanup()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--make-certificate", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
