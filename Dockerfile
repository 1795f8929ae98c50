# The echolark container image: the Debian package built from this tree,
# installed on a Debian base with fping, run as the echolark user.
#
# Builds with podman and Docker alike (scripts/image): BASE names the base
# image, JOBS the build's parallel jobs.
ARG BASE=debian:bookworm-slim

FROM ${BASE} AS build
ARG JOBS=2
ENV DEBIAN_FRONTEND=noninteractive
WORKDIR /src
# The build dependencies first, from debian/control alone, so that a change
# of the sources reuses them.
COPY debian/control debian/changelog debian/
RUN apt-get update \
 && apt-get install -y --no-install-recommends dpkg-dev \
 && apt-get build-dep -y --no-install-recommends ./ \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/*
COPY . .
# The stage has the build dependencies already; scripts/setup would also
# pull in the test suite's.
RUN ECHOLARK_SKIP_SETUP=1 ECHOLARK_BUILD_JOBS=${JOBS} scripts/package \
 && cp build/package/echolark_*.deb /echolark.deb

FROM ${BASE}
ENV DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# A fixed user and group ID, so that a runtime can check the user is not
# root without reading the image's /etc/passwd (Kubernetes' runAsNonRoot);
# the package's own postinst then finds the user there.
RUN addgroup --system --gid 960 echolark \
 && adduser --system --uid 960 --ingroup echolark --home /nonexistent --no-create-home \
      --gecos "echolark exporter" echolark
COPY --from=build /echolark.deb /tmp/echolark.deb
# netbase holds /etc/protocols, without which fping exits 4 in silence.
RUN apt-get update \
 && apt-get install -y --no-install-recommends netbase /tmp/echolark.deb \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/* /tmp/echolark.deb
COPY container/echolark.yaml /etc/echolark/echolark.yaml
USER echolark
EXPOSE 9605
ENTRYPOINT ["/usr/bin/echolark"]
CMD ["--config", "/etc/echolark/echolark.yaml", "--strict_config"]
