// Breaks the manifests of DIR one way at a time and checks that validate.mjs names each fault:
// a validator that passes everything would otherwise look the same as valid manifests.
//
// usage: node selfcheck.mjs DIR
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, load, objectProblems } from "./validate.mjs";

const dir = process.argv[2];
const { objects } = load(dir);
const find = (list, kind, name) =>
  list.find((o) => o.object.kind === kind && (!name || o.object.metadata.name === name)).object;
const pod = (list) => find(list, "StatefulSet").spec.template.spec;
const container = (list) => pod(list).containers[0];
const env = (list, name) => container(list).env.find((e) => e.name === name);

// what is broken | how | what the validator must say
const objectFaults = [
  ["a port number written as text (schema)", (l) => { container(l).ports[0].containerPort = "8989"; },
    "containerPort must be integer"],
  ["a StatefulSet without selector (schema)", (l) => { delete find(l, "StatefulSet").spec.selector; },
    "spec must have required property selector"],
  ["a Service type that does not exist (schema)", (l) => { find(l, "Service", "brovik-api").spec.type = "Balanced"; },
    "must be equal to one of the allowed values"],
  ["a ScaledObject with a replica count as text (KEDA's CRD schema)",
    (l) => { find(l, "ScaledObject").spec.minReplicaCount = "two"; }, "minReplicaCount must be integer"],
  ["a ScaledObject without triggers (KEDA's CRD schema)",
    (l) => { delete find(l, "ScaledObject").spec.triggers; }, "spec must have required property triggers"],
  ["a misspelt field, which the schema lets through", (l) => {
    container(l).livenesProbe = container(l).livenessProbe; delete container(l).livenessProbe; },
    "unknown field spec.template.spec.containers[0].livenesProbe"],
  ["a misspelt field deep in the pod", (l) => {
    container(l).securityContext.readOnlyRootFilesytem = true; },
    "unknown field spec.template.spec.containers[0].securityContext.readOnlyRootFilesytem"],
  ["a misspelt field of a ScaledObject", (l) => {
    const trigger = find(l, "ScaledObject").spec.triggers[0];
    trigger.metdata = trigger.metadata; }, "unknown field spec.triggers[0].metdata"],
  ["a namespace in a manifest", (l) => { find(l, "Service", "brovik").metadata.namespace = "prod"; },
    "names a namespace"],
  ["serviceName naming no headless Service", (l) => { find(l, "StatefulSet").spec.serviceName = "brovik-api"; },
    "names no headless Service"],
  ["a Service selecting other pods", (l) => {
    find(l, "Service", "brovik-api").spec.selector = { "app.kubernetes.io/name": "brovk" }; },
    "Service brovik-api: its selector does not pick the pods"],
  ["a Service port to a container port that is not there", (l) => {
    find(l, "Service", "brovik").spec.ports[0].targetPort = "web"; }, "reaches no container port 8989"],
  ["a PodDisruptionBudget selecting nothing", (l) => { find(l, "PodDisruptionBudget").spec.selector = {}; },
    "PodDisruptionBudget brovik: its selector does not pick the pods"],
  ["a NetworkPolicy open on every port", (l) => { delete find(l, "NetworkPolicy").spec.ingress[0].ports; },
    "ingress must be allowed on port 8989 only"],
  ["an instance address on another Service", (l) => {
    env(l, "BROVIK_INSTANCE").value = "$(POD_NAME).brovik-api.$(POD_NAMESPACE).svc.cluster.local:8989"; },
    "BROVIK_INSTANCE is"],
  ["POD_NAME defined after its use", (l) => {
    const list = container(l).env;
    list.push(list.splice(list.findIndex((e) => e.name === "POD_NAME"), 1)[0]); },
    "POD_NAME is defined after BROVIK_INSTANCE"],
  ["the Service name missing from the allowed hosts", (l) => {
    env(l, "BROVIK_ALLOW_HOSTS").value = "brovik-api.$(POD_NAMESPACE)"; }, "lacks the Service name brovik-api"],
  ["readiness on /health", (l) => { container(l).readinessProbe.exec.command = ["brovik-probe", "/health"]; },
    "readiness probe must be brovik-probe /readyz"],
  ["a liveness probe without the token", (l) => {
    container(l).livenessProbe = { httpGet: { path: "/health", port: 8989 } }; },
    "liveness probe must be brovik-probe /health"],
  ["a grace period shorter than the drain", (l) => { pod(l).terminationGracePeriodSeconds = 30; },
    "terminationGracePeriodSeconds 30 leaves no time"],
  ["a writable root file system", (l) => { container(l).securityContext.readOnlyRootFilesystem = false; },
    "root file system is not read-only"],
  ["capabilities kept", (l) => { container(l).securityContext.capabilities.drop = ["NET_RAW"]; },
    "capabilities are not all dropped"],
  ["an unconfined seccomp profile", (l) => { pod(l).securityContext.seccompProfile.type = "Unconfined"; },
    "seccomp profile is not RuntimeDefault"],
  ["/dev/shm on disk", (l) => {
    pod(l).volumes.find((v) => v.name === "shm").emptyDir = {}; }, "/dev/shm is not in memory"],
  ["/tmp not mounted", (l) => {
    const mounts = container(l).volumeMounts;
    mounts.splice(mounts.findIndex((m) => m.mountPath === "/tmp"), 1); }, "/tmp is no emptyDir mount"],
  ["the token outside the Secret", (l) => { env(l, "BROVIK_TOKEN_FILE").value = "/data/token"; },
    "is not in a mounted Secret"],
  ["no memory limit", (l) => { delete container(l).resources.limits.memory; },
    "resources.limits lacks cpu or memory"],
  ["a ScaledObject scaling another workload", (l) => {
    find(l, "ScaledObject").spec.scaleTargetRef = { kind: "Deployment", name: "brovik" }; },
    "scales Deployment brovik"],
  ["a scaling query on no brovik metric", (l) => {
    find(l, "ScaledObject").spec.triggers[0].metadata.query = "sum(up)"; }, "the query names no brovik metric"],
];

// what is broken | file | how its text changes | what the validator must say
const fileFaults = [
  ["a manifest left out of the kustomization", "kustomization.yaml",
    (t) => t.replace("  - networkpolicy.yaml\n", ""), "networkpolicy.yaml: not listed"],
  ["a kustomization listing a missing file", "kustomization.yaml",
    (t) => t.replace("  - service.yaml\n", "  - services.yaml\n"), "lists services.yaml, which does not exist"],
  ["a component with the wrong kind", "keda/kustomization.yaml",
    (t) => t.replace("kind: Component", "kind: Kustomization"), "with kind Kustomization"],
  ["YAML that does not parse", "service.yaml", (t) => t.replace("  selector:\n", "  selector: [\n"),
    "service.yaml:"],
];

const failures = [];
const expectProblem = (what, problems, expected) => {
  if (!problems.some((p) => p.includes(expected)))
    failures.push(`${what}: expected a problem with "${expected}", got:\n  ${problems.join("\n  ") || "none"}`);
};
if (objectProblems(objects).length) failures.push("the unbroken manifests do not pass");
for (const [what, breakIt, expected] of objectFaults) {
  const copy = structuredClone(objects);
  breakIt(copy);
  expectProblem(what, objectProblems(copy), expected);
}
for (const [what, file, edit, expected] of fileFaults) {
  const scratch = mkdtempSync(join(tmpdir(), "brovik-kubernetes-"));
  try {
    cpSync(dir, scratch, { recursive: true });
    const path = join(scratch, file);
    const text = readFileSync(path, "utf8");
    if (edit(text) === text) failures.push(`${what}: the edit changed nothing in ${file}`);
    writeFileSync(path, edit(text));
    expectProblem(what, check(scratch), expected);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
for (const failure of failures) console.error(`kubernetes self-check: ${failure}`);
if (failures.length) process.exit(1);
console.log(`kubernetes self-check: each of ${objectFaults.length + fileFaults.length} broken manifests was refused`);
