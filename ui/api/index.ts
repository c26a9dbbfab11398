export { api, createApi } from "./catalogue";
export type { Api, ActionItemsParams, MeetingsParams, MemoriesParams, TranscriptParams } from "./catalogue";
export {
  apiEventStream,
  apiJson,
  apiRequest,
  createApiClient,
  currentIdToken,
  detailText,
  EventStreamParser,
  jsonOptions,
  queryText,
} from "./client";
export type { ApiClient, ClientSettings, EventCallback, QueryValue, RequestOptions } from "./client";
export { apiBaseUrl, identityConfig, identityEmulatorOrigin, liveBaseFor, liveBaseUrl, siteBaseUrl } from "./config";
export type { IdentityConfig } from "./config";
export { ApiError, describeServiceError, failureText, isAbort, isConnectionFailure } from "./errors";
export { identityApp, identityAuth } from "./identity";
export type * from "./types";
