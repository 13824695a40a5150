"""Unit tests of the release tools' core: what osslsigncode 2.5 and 2.9 said
in real runs (captured by capture_said.py into osslsigncode_said.json) read
into verdicts, what a signature says of itself, the release's lines from
the signing's record, the SBOM's hashes and order, and trust. Run with
release/ on PYTHONPATH, as ctest does."""
import datetime
import json
import os
import tempfile
import unittest

from nerim_release import authenticode, certificates, findings, names, releasing, sbom, signing
from nerim_release.tool import Unreadable

SAID = os.path.join(os.path.dirname(os.path.abspath(__file__)), "osslsigncode_said.json")
# case: (verified, mismatch, stamp verified), the same for both versions.
VERIFICATIONS = {
    "verify unsigned": (False, False, False),
    "verify trusted": (True, False, False),
    "verify untrusted": (False, False, False),
    "verify changed": (False, True, False),  # it stops at the digest
    "verify stamped": (True, False, True),
    # osslsigncode exits 0 here: only its words say the authority is unknown.
    "verify stamped untrusted authority": (True, False, False),
    "verify expired": (False, False, False),
}
# Runs that succeeded: osslsigncode signs with an expired certificate (sign
# refuses one before it runs).
SUCCEEDED = ("sign", "add", "sign expired")
NAMES = {"password": "pin.txt", "key": "KEY", "cert": "CERT", "pkcs12": "P12",
         "credentials": "CREDENTIALS"}
SIGN_FAILURES = {
    "sign wrong password": "wrong password for P12",
    "sign key of another certificate": "the key KEY does not belong to the certificate CERT",
    "sign wrong PIN": "the token refused the PIN in pin.txt (tried once",
}


def captured():
    with open(SAID) as file:
        return json.load(file)


class WhatOsslsigncodeSaid(unittest.TestCase):
    def test_both_versions_were_captured(self):
        self.assertEqual({row["version"] for row in captured()}, {"2.5", "2.9"})

    def test_every_case_captured_is_one_a_row_reads(self):
        known = set(VERIFICATIONS) | set(SIGN_FAILURES) | set(SUCCEEDED) | {"add refused"}
        for row in captured():
            with self.subTest(version=row["version"], case=row["case"]):
                self.assertIn(row["case"], known)
        # Each table's every case, in both versions.
        self.assertEqual({(r["version"], r["case"]) for r in captured()},
                         {(v, c) for v in ("2.5", "2.9") for c in known})

    def test_verifications(self):
        for row in captured():
            if row["case"] in VERIFICATIONS:
                with self.subTest(version=row["version"], case=row["case"]):
                    found = authenticode.read_verification(row["code"], row["said"])
                    self.assertEqual((found.verified, found.mismatch, found.stamp_verified),
                                     VERIFICATIONS[row["case"]])

    def test_runs_that_succeeded(self):
        for row in captured():
            if row["case"] in SUCCEEDED:
                with self.subTest(version=row["version"], case=row["case"]):
                    self.assertEqual(row["code"], 0)

    def test_failed_signing_runs(self):
        for row in captured():
            if row["case"] in SIGN_FAILURES:
                with self.subTest(version=row["version"], case=row["case"]):
                    self.assertNotEqual(row["code"], 0)
                    self.assertTrue(authenticode.sign_failure(row["said"], NAMES)
                                    .startswith(SIGN_FAILURES[row["case"]]))

    def test_an_authority_that_refuses(self):
        for row in captured():
            if row["case"] == "add refused":
                with self.subTest(version=row["version"]):
                    self.assertEqual(authenticode.authority_problem(row["code"], row["said"], 60),
                                     "connection refused")
        self.assertEqual(authenticode.authority_problem(None, "", 60), "no answer within 60 s")

    def test_words_it_never_said_are_kept_without_openssl_error_lines(self):
        said = "Something new\n40F0:error:1234:odd\nFailed\n"
        self.assertEqual(authenticode.sign_failure(said, NAMES),
                         "osslsigncode failed: Something new Failed")


class ExtractedSignatures(unittest.TestCase):
    def test_bare_or_in_a_win_certificate(self):
        from cryptography.hazmat.primitives.serialization import Encoding, pkcs7
        with open("/etc/ssl/certs/ca-certificates.crt", "rb") as file:
            roots = file.read()
        certificate = certificates.from_pem_bytes(roots, skip_bad=True)[0]
        der = pkcs7.serialize_certificates([certificate], Encoding.DER)
        wrapped = (len(der) + 8).to_bytes(4, "little") + authenticode.WIN_CERTIFICATE + der + b"\0" * 3
        for name, data in (("2.9", der), ("2.5", wrapped), ("damaged", der[:40])):
            with self.subTest(name):
                found = authenticode.read_signature(data)
                self.assertEqual(found.certificates if found else [],
                                 [] if name == "damaged" else [certificate])

    def test_the_signer_is_the_one_its_signer_info_names(self):
        """Not the first certificate carried, nor one of the same name."""
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.serialization import Encoding, pkcs7
        Trust.setUpClass()
        self.addCleanup(Trust.tearDownClass)
        twin = certificate("Signer", Trust.other_key, Trust.ca, Trust.ca_key)
        options = [pkcs7.PKCS7Options.Binary]
        signed = (pkcs7.PKCS7SignatureBuilder().set_data(b"code").add_signer(
            Trust.leaf, Trust.leaf_key, hashes.SHA256()).add_certificate(Trust.ca)
            .add_certificate(twin).sign(Encoding.DER, options))
        found = authenticode.read_signature(signed)
        self.assertEqual(found.signer, Trust.leaf)
        self.assertIn(Trust.ca, found.certificates)
        self.assertIsNone(found.stamped_at)


class TheReleasesRecord(unittest.TestCase):
    def record(self, authority, stamped_at):
        return signing.Signing("CN=S, valid A to B", "key: in the file k.p12", "B",
                               [signing.SignedFile("dir/setup.exe", authority, stamped_at),
                                signing.SignedFile("dir/NerimInstaller.msi_", authority, stamped_at)],
                               ["CN=S", "CN=Root"], ["CN=Root, SHA-256 AB12"],
                               "revocation not checked: http://crl could not be reached")

    def test_lines(self):
        cases = [
            (None, None, "  no time stamp: it stops verifying on B"),
            ("http://tsa", "Dec 11 15:54:04 2026 GMT",
             "  time stamp: by http://tsa at Dec 11 15:54:04 2026 GMT"),
        ]
        for authority, stamped_at, last in cases:
            with self.subTest(authority=authority):
                self.assertEqual(releasing.signing_lines(self.record(authority, stamped_at)),
                                 ["setup.exe and NerimInstaller.msi_ signed by CN=S, valid A to B",
                                  "  key: in the file k.p12", '  chain: "CN=S" < "CN=Root"',
                                  "  revocation not checked: http://crl could not be reached",
                                  "  root given: CN=Root, SHA-256 AB12", last])


class TheSbomsHashes(unittest.TestCase):
    def test_every_byte_is_hashed(self):
        import hashlib
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "big.msi")
            data = os.urandom(5 * 1024 * 1024 + 17)  # past the blocks it reads in
            for changed in (None, len(data) - 1):
                with self.subTest(changed=changed):
                    if changed is not None:
                        data = data[:changed] + bytes([data[changed] ^ 1])
                    with open(path, "wb") as file:
                        file.write(data)
                    self.assertEqual(sbom.sha256(path), hashlib.sha256(data).hexdigest())


class TheSbomsOrder(unittest.TestCase):
    def test_dependencies(self):
        lm, engine = "SentinelRMSLicenseManager9.7.0.msi", "ISScript10.Msi"
        cases = [  # the medium's names: what depends on what beside the medium's own row
            ([engine, lm, "setup.exe"], {"setup.exe": [engine, lm], lm: [engine]}),
            ([lm, "setup.exe"], {"setup.exe": [lm]}),  # no scripting engine: nothing before it
            (["isscript10.msi", lm], {lm: ["isscript10.msi"]}),  # found whatever its letter case
        ]
        for medium, expected in cases:
            with self.subTest(medium=medium):
                found = sbom.dependencies(medium)
                self.assertEqual(found[0], {"ref": "medium", "dependsOn": sorted(medium)})
                self.assertEqual({d["ref"]: d["dependsOn"] for d in found[1:]}, expected)


def certificate(subject, key, issuer=None, issuer_key=None, ca=False, crl_url=None):
    """A certificate made here, for the trust rows: issuer None is self-signed."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.x509.oid import NameOID
    name = lambda text: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])  # noqa: E731
    moment = certificates.now()
    builder = (x509.CertificateBuilder().subject_name(name(subject))
               .issuer_name(issuer.subject if issuer else name(subject)).public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(moment - datetime.timedelta(days=1))
               .not_valid_after(moment + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if crl_url:
        builder = builder.add_extension(x509.CRLDistributionPoints([x509.DistributionPoint(
            [x509.UniformResourceIdentifier(crl_url)], None, None, None)]), critical=False)
    return builder.sign(issuer_key or key, hashes.SHA256())


def crl(issuer, key, this_update, next_update, revoked=()):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    builder = (x509.CertificateRevocationListBuilder().issuer_name(issuer.subject)
               .last_update(this_update).next_update(next_update))
    for serial in revoked:
        builder = builder.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(
            serial).revocation_date(this_update).build())
    return builder.sign(key, hashes.SHA256())


class Trust(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from cryptography.hazmat.primitives.asymmetric import ec, rsa
        new = lambda: rsa.generate_private_key(public_exponent=65537, key_size=2048)  # noqa: E731
        cls.root_key, cls.ca_key, cls.leaf_key, cls.other_key = new(), new(), new(), new()
        cls.root = certificate("Root", cls.root_key, ca=True)
        cls.ca = certificate("Intermediate", cls.ca_key, cls.root, cls.root_key, ca=True)
        cls.leaf = certificate("Signer", cls.leaf_key, cls.ca, cls.ca_key, crl_url="http://127.0.0.1:9/c")
        cls.bare = certificate("No CRL", cls.leaf_key, cls.ca, cls.ca_key)
        cls.ec_leaf = certificate("EC Signer", ec.generate_private_key(ec.SECP256R1()), cls.ca, cls.ca_key)
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def written(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_roots_given_are_self_signed(self):
        cases = [([self.root], None), ([self.root, self.ca], '"CN=Intermediate", issued by "CN=Root"'),
                 ([self.leaf], '"CN=Signer", issued by "CN=Intermediate"')]
        for given, refused in cases:
            with self.subTest(given=[c.subject.rfc4514_string() for c in given]):
                path = self.written("roots.pem", certificates.pem(given))
                if refused is None:
                    self.assertEqual(certificates.roots_from_pem_file(path, "--roots"), given)
                else:
                    with self.assertRaises(Unreadable) as raised:
                        certificates.roots_from_pem_file(path, "--roots")
                    self.assertIn(refused, str(raised.exception))
                    self.assertIn("--chain", str(raised.exception))

    def test_a_crl_counts_only_between_its_updates(self):
        from cryptography.hazmat.primitives import serialization
        day, moment = datetime.timedelta(days=1), certificates.now()
        cases = [  # (this update, next update, revoked, signed by): (state, words)
            ((-1, 6, (), self.ca_key), ("good", "not revoked (CRL from ")),
            ((-1, 6, (self.leaf.serial_number,), self.ca_key), ("revoked", "revoked on ")),
            ((-9, -2, (), self.ca_key), ("unchecked", "revocation not checked: the CRL from ")),
            ((-9, -2, (self.leaf.serial_number,), self.ca_key), ("unchecked", " expired on ")),
            ((2, 9, (), self.ca_key), ("unchecked", " is not valid before ")),
            ((-1, 6, (), self.other_key), ("damaged", "is not signed by the certificate's issuer")),
        ]
        for (since, until, revoked, key), (state, words) in cases:
            with self.subTest(since=since, until=until, revoked=bool(revoked)):
                path = self.written("ca.crl", crl(self.ca, key, moment + since * day, moment + until * day,
                                                  revoked).public_bytes(serialization.Encoding.DER))
                try:
                    found = certificates.revocation(self.leaf, self.ca, path)
                except Unreadable as problem:
                    found = certificates.Revocation("damaged", str(problem))
                self.assertEqual(found.state, state)
                self.assertIn(words, found.text)
        self.assertEqual(certificates.revocation(self.bare, self.ca),
                         ("unchecked", "revocation not checked: the certificate names no CRL"))

    def test_warnings_that_last(self):
        cases = [([self.leaf, self.ca, self.root], []),
                 ([self.root], ["its own root"]),
                 ([self.ec_leaf, self.ca, self.root], ["Smart App Control"])]
        for chain, expected in cases:
            with self.subTest(signer=chain[0].subject.rfc4514_string()):
                found = signing.lasting_warnings(chain)
                self.assertEqual(len(found), len(expected))
                for warning, words in zip(found, expected):
                    self.assertIn(words, warning)


class TheChecksWords(unittest.TestCase):
    def test_verdicts(self):
        error, warning = findings.Finding("error", "e"), findings.Finding("warning", "w")
        cases = [  # findings, why it cannot be checked: the last line, the exit code
            ([], None, ("ok: M is ready to ship", 0)),
            ([warning], None, ("ok: M is ready to ship, with 1 warning", 0)),
            ([warning, warning, error], None, ("check-medium: M fails the check: 1 error above", 1)),
            ([error, error], None, ("check-medium: M fails the check: 2 errors above", 1)),
            ([warning], "no msiinfo", ("check-medium: cannot check: no msiinfo", 2)),
        ]
        for found, cannot, expected in cases:
            with self.subTest(found=found, cannot=cannot):
                check = findings.Check("M", found, cannot)
                self.assertEqual((findings.lines(check)[-1], findings.exit_code(check)), expected)
                self.assertEqual(findings.lines(check)[:-1], ["%s: %s" % f for f in found])


class TheHouse(unittest.TestCase):
    """The package's shape, which a newcomer relies on to change it safely."""
    PACKAGE = os.path.dirname(os.path.abspath(sbom.__file__))

    def modules(self):
        import ast
        for name in sorted(os.listdir(self.PACKAGE)):
            if name.endswith(".py"):
                with open(os.path.join(self.PACKAGE, name)) as file:
                    yield name[:-3], ast.parse(file.read())

    def test_no_function_over_forty_lines(self):
        import ast
        for module, tree in self.modules():
            for node in ast.walk(tree):
                if isinstance(node, ast.FunctionDef):
                    with self.subTest(function="%s.%s" % (module, node.name)):
                        self.assertLessEqual(node.end_lineno - node.lineno + 1, 40)

    def test_no_long_option_defined_twice(self):
        import ast
        defined = [(module, node.args[0].value) for module, tree in self.modules()
                   for node in ast.walk(tree) if isinstance(node, ast.Call)
                   and getattr(node.func, "attr", None) == "add_argument" and node.args
                   and isinstance(node.args[0], ast.Constant) and str(node.args[0].value).startswith("--")]
        options = [option for _, option in defined]
        self.assertGreater(len(options), 10)
        self.assertEqual([o for o in set(options) if options.count(o) > 1], [])

    def test_no_import_runs_back_up(self):
        import ast
        imports = {module: {alias.name if node.module is None else node.module
                            for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)
                            and node.level == 1 for alias in node.names}
                   for module, tree in self.modules()}

        def below(module, seen=()):
            self.assertNotIn(module, seen, "an import circle: %s" % " -> ".join(seen + (module,)))
            for imported in imports[module]:
                below(imported, seen + (module,))
        for module in imports:
            below(module)


class TheReleasesFiles(unittest.TestCase):
    def test_sums_list_every_file_by_name(self):
        found = names.release_files("1.2", ["setup.exe", "B.msi"])
        self.assertEqual(found, sorted(found))
        self.assertEqual(set(found), {"Nerim-1.2/setup.exe", "Nerim-1.2/B.msi", "Nerim-1.2.zip",
                                      "Nerim-1.2.iso", "Nerim-1.2.cdx.json", "RELEASE.txt"})


if __name__ == "__main__":
    unittest.main()
