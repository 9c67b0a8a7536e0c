"""The real wuv-server binary against independent clients.

Starts the server with a fresh configuration and a self-signed certificate,
calls it over TLS with the standard Python gRPC client (identity encoding),
and runs the program's own health-check subcommand against it and against a
port where nothing listens.
"""

import argparse
import os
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


class ServedServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        folder = cls.dir.name
        subprocess.run([ARGS.make_certificate, folder], check=True)
        cls.cert_path = os.path.join(folder, "cert.pem")
        with open(cls.cert_path, "rb") as f:
            cls.cert = f.read()
        cls.port = free_port()
        config = os.path.join(folder, "config.toml")
        with open(config, "w") as f:
            f.write(
                "[server]\n"
                f'ip = "127.0.0.1"\nport = {cls.port}\n'
                f'cert_path = "{cls.cert_path}"\nkey_path = "{os.path.join(folder, "key.pem")}"\n'
                "[storage]\ntile_size = 64\n"
                f'data_path = "{os.path.join(folder, "storage")}"\n'
                "[database]\n"
                f'url = "sqlite://{os.path.join(folder, "wuv.db")}"\n'
            )
        env = dict(os.environ, NO_COLOR="1")
        env.pop("WUV_LOG", None)
        cls.server = subprocess.Popen(
            [ARGS.server, "--config", config],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=env,
        )
        cls.output = []
        ready = threading.Event()

        def read_output():
            for line in cls.server.stdout:
                cls.output.append(line.decode(errors="replace"))
                if b"Server is now running" in line:
                    ready.set()

        cls.reader = threading.Thread(target=read_output, daemon=True)
        cls.reader.start()
        if not ready.wait(30):
            cls.server.kill()
            raise RuntimeError("server did not start:\n" + "".join(cls.output))
        creds = grpc.ssl_channel_credentials(root_certificates=cls.cert)
        cls.channel = grpc.secure_channel(f"localhost:{cls.port}", creds)
        grpc.channel_ready_future(cls.channel).result(timeout=10)

    @classmethod
    def tearDownClass(cls):
        cls.channel.close()
        cls.server.kill()
        cls.server.wait()
        cls.dir.cleanup()

    def call(self, path, request=b""):
        method = self.channel.unary_unary(path)
        return method(request, timeout=10)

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


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--make-certificate", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
