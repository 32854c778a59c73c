#!/bin/sh
# Makes the test PKI of the certificate tests in the current folder with openssl req, ca and
# pkcs12 (run by tests/support/test_pki.cc, once per build folder). Certificates that the tests
# use as valid stay valid until the 2090s, so the tests do not age; those whose expiry a test
# checks ended long ago (expired, badinter, tsaold, lapsed), and the late expiries are checked at
# dates past them:
#   root        RSA 2048, self-signed CA, 2000-01-01 .. 2099-12-31
#   inter       RSA 2048 CA under root, 2010-01-01 .. 2095-01-01
#   alice       RSA 2048 under inter, 2020 .. 2090, UTF-8 names, two e-mail SANs and a DNS name,
#               digitalSignature + keyEncipherment, serial 8F1E2D3C4B5A6978 (top bit set)
#   bob         RSA 4096 under inter, keyEncipherment only
#   dave        DSA 1024 under inter, digitalSignature
#   plain       RSA 2048 under inter, no key usage extension
#   nocn        RSA 2048 under inter, no common name (OU, O and e-mail only)
#   expired     RSA 2048 under inter, 2012-01-01 .. 2015-01-01
#   badinter    RSA 2048 CA under root, 2015-01-01 .. 2025-01-01
#   nested      RSA 2048 under badinter, 2016-01-01 .. 2090-01-01 (outlives its issuer)
#   selfleaf    RSA 2048, self-signed end entity (not a CA)
#   tsa         RSA 2048 under inter, time-stamp authority: critical extended key usage
#               timeStamping alone, 2020-01-01 .. 2094-01-01
#   tsatwo      RSA 2048 under inter, extended key usage timeStamping and codeSigning
#   tsanoeku    RSA 2048 under inter, digitalSignature, no extended key usage
#   tsaold      RSA 2048 under inter, like tsa but 2012-01-01 .. 2015-01-01
#   tsaec       EC P-256 under inter, like tsa (small tokens)
#   tsaroot     RSA 2048 under root, like tsa but 2010-01-01 .. 2094-01-01 (its chain ends at the
#               root, so it can vouch for times in the past)
#   tsaself     RSA 2048, self-signed, like tsaroot otherwise (a self-made authority)
#   lapsed      RSA 2048 under root, digitalSignature, 2012-01-01 .. 2015-01-01 (a signer whose
#               validity ended), with lapsed.p12
#   rooted      RSA 2048 under root, digitalSignature, 2020-01-01 .. 2095-01-01 (a signer whose
#               chain is complete with the root alone), with rooted.p12
#   server      RSA 2048 under inter, a TLS server for 127.0.0.1 and localhost
#               (serverAuth), with server-chain.pem = server.pem + inter.pem
#   twinold     RSA 2048 (twin.key) under inter, serial 7A11, 2020-01-01 .. 2090-01-01
#   twinnew     the same key, issuer and serial, 2021-01-01 .. 2090-01-01 (a renewed twinold)
#   twinforged  the same key, issuer name and serial, 2022-01-01 .. 2090-01-01, signed by
#               fakeinter, a self-signed look-alike of inter (same subject, another key)
# plus NAME.key (PEM, unencrypted), NAME.pem, NAME.der, NAME.pub.pem, chain.pem (inter) and the
# PKCS#12 files alice.p12, alice-legacy.p12 (-legacy), dave.p12, bob.p12, lapsed.p12, rooted.p12,
# twinold.p12 and twinnew.p12, passphrase
# "cindervox test".
set -eu

cat > ca.cnf <<'EOF'
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = $ENV::CADIR
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = yes
[ policy_any ]
commonName = optional
[ req ]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[ dn ]
[ v3_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ leaf_alice ]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
subjectAltName = email:alice@example.com, email:alice.second@example.org, DNS:alice.example.net
[ leaf_enc ]
basicConstraints = CA:false
keyUsage = keyEncipherment
[ leaf_sign ]
basicConstraints = CA:false
keyUsage = digitalSignature
[ leaf_plain ]
basicConstraints = CA:false
[ leaf_nocn ]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
subjectAltName = dirName:nocn_dir
[ nocn_dir ]
O = Directory Name Org
[ leaf_self ]
basicConstraints = CA:false
keyUsage = digitalSignature
[ leaf_tsa ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[ leaf_tsa_two ]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = timeStamping, codeSigning
[ leaf_server ]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
EOF

# The configuration reads the CA folder from the environment, also for req.
export CADIR=root

newca() {
    mkdir -p "$1/newcerts"
    : > "$1/index.txt"
    echo "$2" > "$1/serial"
}

# issue NAME SUBJECT CA EXTENSIONS START END   (CA "self": self-signed)
issue() {
    openssl req -new -config ca.cnf -utf8 -key "$1.key" -subj "$2" -out "$1.csr"
    if [ "$3" = self ]; then
        CADIR=root openssl ca -batch -config ca.cnf -utf8 -preserveDN -notext -selfsign \
            -keyfile "$1.key" -extensions "$4" -startdate "$5" -enddate "$6" \
            -in "$1.csr" -out "$1.pem" 2>ca.log
    else
        CADIR="$3" openssl ca -batch -config ca.cnf -utf8 -preserveDN -notext \
            -cert "$3.pem" -keyfile "$3.key" -extensions "$4" -startdate "$5" -enddate "$6" \
            -in "$1.csr" -out "$1.pem" 2>ca.log
    fi
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
    openssl x509 -in "$1.pem" -pubkey -noout > "$1.pub.pem"
}

rsa() { openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1.key" 2>/dev/null; }

for n in root inter alice plain nocn expired badinter nested selfleaf tsa tsatwo tsanoeku tsaold \
    tsaroot tsaself lapsed rooted server; do
    rsa "$n" 2048
done
rsa bob 4096
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out tsaec.key
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
    -pkeyopt dsa_paramgen_q_bits:160 -out dsaparam.pem 2>/dev/null
openssl genpkey -paramfile dsaparam.pem -out dave.key

newca root 1000
newca inter 2000
newca badinter 3000

issue root "/O=Cindervox Tests/CN=Cindervox Test Root" self v3_ca 20000101000000Z 20991231235959Z
issue inter "/O=Cindervox Tests/OU=Issuing/CN=Cindervox Test Intermediate" root v3_ca \
    20100101000000Z 20950101000000Z
echo 8F1E2D3C4B5A6978 > inter/serial
issue alice "/C=DE/O=Bücher & Söhne/OU=Entwicklung/CN=Jürgen Müller/emailAddress=juergen@example.com" \
    inter leaf_alice 20200101000000Z 20900101000000Z
issue bob "/O=Cindervox Tests/CN=Bob Four Thousand" inter leaf_enc 20200101000000Z 20900101000000Z
issue dave "/O=Cindervox Tests/CN=Dave DSA" inter leaf_sign 20200101000000Z 20900101000000Z
issue plain "/O=Cindervox Tests/CN=Plain No Usage" inter leaf_plain 20200101000000Z 20900101000000Z
issue nocn "/O=No Name Org/OU=Unit Without CN/emailAddress=nocn@example.com" inter leaf_nocn \
    20200101000000Z 20900101000000Z
issue expired "/O=Cindervox Tests/CN=Expired Leaf" inter leaf_sign 20120101000000Z 20150101000000Z
issue badinter "/O=Cindervox Tests/CN=Short Intermediate" root v3_ca 20150101000000Z 20250101000000Z
issue nested "/O=Cindervox Tests/CN=Outliving Leaf" badinter leaf_sign 20160101000000Z 20900101000000Z
issue selfleaf "/O=Cindervox Tests/CN=Self Signed Leaf" self leaf_self 20200101000000Z 20900101000000Z
issue tsa "/O=Cindervox Tests/CN=Test Time Stamps" inter leaf_tsa 20200101000000Z 20940101000000Z
issue tsatwo "/O=Cindervox Tests/CN=Two Purpose Stamps" inter leaf_tsa_two 20200101000000Z \
    20940101000000Z
issue tsanoeku "/O=Cindervox Tests/CN=No Purpose Stamps" inter leaf_sign 20200101000000Z \
    20940101000000Z
issue tsaold "/O=Cindervox Tests/CN=Old Time Stamps" inter leaf_tsa 20120101000000Z 20150101000000Z
issue tsaec "/O=Cindervox Tests/CN=EC Time Stamps" inter leaf_tsa 20200101000000Z 20940101000000Z
issue tsaroot "/O=Cindervox Tests/CN=Root Time Stamps" root leaf_tsa 20100101000000Z 20940101000000Z
issue tsaself "/O=Cindervox Tests/CN=Self Made Time Stamps" self leaf_tsa 20100101000000Z \
    20940101000000Z
issue lapsed "/O=Cindervox Tests/CN=Lapsed Signer" root leaf_sign 20120101000000Z 20150101000000Z
issue rooted "/O=Cindervox Tests/CN=Rooted Signer" root leaf_sign 20200101000000Z 20950101000000Z
issue server "/O=Cindervox Tests/CN=localhost" inter leaf_server 20200101000000Z 20940101000000Z
cat server.pem inter.pem > server-chain.pem

cat inter.pem > chain.pem
for n in alice dave bob; do
    openssl pkcs12 -export -inkey "$n.key" -in "$n.pem" -certfile chain.pem \
        -passout "pass:cindervox test" -out "$n.p12"
done
for n in lapsed rooted; do
    openssl pkcs12 -export -inkey "$n.key" -in "$n.pem" -passout "pass:cindervox test" -out "$n.p12"
done
openssl pkcs12 -export -legacy -inkey alice.key -in alice.pem -certfile chain.pem \
    -passout "pass:cindervox test" -out alice-legacy.p12

# The twins: the same serial of the same issuer name three times, each from a CA folder of its own
# (a CA folder refuses a serial twice).
rsa twin 2048
rsa fakeinter 2048
issue fakeinter "/O=Cindervox Tests/OU=Issuing/CN=Cindervox Test Intermediate" self v3_ca \
    20100101000000Z 20950101000000Z
twin() {
    newca "twins-$1" 7A11
    openssl req -new -config ca.cnf -utf8 -key twin.key -subj "/O=Cindervox Tests/CN=Twin" \
        -out "$1.csr"
    CADIR="twins-$1" openssl ca -batch -config ca.cnf -utf8 -preserveDN -notext \
        -cert "$2.pem" -keyfile "$2.key" -extensions leaf_enc -startdate "$3" \
        -enddate 20900101000000Z -in "$1.csr" -out "$1.pem" 2>ca.log
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
twin twinold inter 20200101000000Z
twin twinnew inter 20210101000000Z
twin twinforged fakeinter 20220101000000Z
for n in twinold twinnew; do
    openssl pkcs12 -export -inkey twin.key -in "$n.pem" -certfile chain.pem \
        -passout "pass:cindervox test" -out "$n.p12"
done
