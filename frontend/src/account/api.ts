// Backend paths read as plain JSON, whatever the HTTP status: the bridge's own calls under the
// names the account screens and their neighbours use.
export { backendGetJson as simpleGetJson, backendPostJson as simplePostJson } from '../core/bridge/http';
